// The cost of the command check the bridge runs before every page call, and
// of building the authority at start-up.
#include <benchmark/benchmark.h>

#include "context/app_context.h"
#include "context/capability.h"

namespace {

using fh::context::CallOrigin;
using fh::context::CommandAuthority;

// A function-local static is built on the first call and reused after that, so the check
// benchmarks time only the lookup. BM_BuildCommandAuthority times the construction on its own.
const CommandAuthority& authority() {
  static const CommandAuthority a = fh::context::build_command_authority();
  return a;
}

void BM_Check_ServerPage(benchmark::State& state) {
  // The origin is built once before the loop, so its construction is not part of each timed
  // iteration.
  const CallOrigin origin = CallOrigin::Remote("http://127.0.0.1:43123/app");
  for (auto _ : state) benchmark::DoNotOptimize(authority().is_allowed("fs_list_files", "main", "main", origin));
}
BENCHMARK(BM_Check_ServerPage);

void BM_Check_ServerPage_ResolveAccess(benchmark::State& state) {
  const CallOrigin origin = CallOrigin::Remote("http://127.0.0.1:43123/app");
  // Same command, window names and origin as BM_Check_ServerPage, so the two results compare
  // is_allowed with resolve_access directly.
  for (auto _ : state) benchmark::DoNotOptimize(authority().resolve_access("fs_list_files", "main", "main", origin));
}
BENCHMARK(BM_Check_ServerPage_ResolveAccess);

void BM_Check_ServerPage_LongAddress(benchmark::State& state) {
  // Same host and port as the short address, plus a longer path, a query and a fragment, so any
  // gap shows how address length affects the check.
  const CallOrigin origin = CallOrigin::Remote(
      "http://127.0.0.1:43123/app/documents/notes/2026/december?view=split&panel=outline#heading-12");
  for (auto _ : state)
    benchmark::DoNotOptimize(authority().is_allowed("plugin:dialog|message", "main", "main", origin));
}
BENCHMARK(BM_Check_ServerPage_LongAddress);

void BM_Check_OwnPage(benchmark::State& state) {
  // A local origin carries no address, so this check has no address to compare.
  const CallOrigin origin = CallOrigin::Local();
  for (auto _ : state) benchmark::DoNotOptimize(authority().is_allowed("take_opened_paths", "main", "main", origin));
}
BENCHMARK(BM_Check_OwnPage);

void BM_Check_Refused_OtherHost(benchmark::State& state) {
  const CallOrigin origin = CallOrigin::Remote("http://localhost:43123/app");
  for (auto _ : state) benchmark::DoNotOptimize(authority().is_allowed("fs_list_files", "main", "main", origin));
}
BENCHMARK(BM_Check_Refused_OtherHost);

void BM_Check_Refused_UnknownKey(benchmark::State& state) {
  const CallOrigin origin = CallOrigin::Remote("http://127.0.0.1:43123/app");
  // Same origin as the server-page check, but a different command key.
  for (auto _ : state)
    benchmark::DoNotOptimize(authority().is_allowed("plugin:window|set_size", "main", "main", origin));
}
BENCHMARK(BM_Check_Refused_UnknownKey);

void BM_ParsePageUrl(benchmark::State& state) {
  // Times the address parse alone, on the same address the server-page checks use.
  for (auto _ : state) benchmark::DoNotOptimize(fh::context::PageUrl::parse("http://127.0.0.1:43123/app", 0b10011));
}
BENCHMARK(BM_ParsePageUrl);

void BM_BuildCommandAuthority(benchmark::State& state) {
  // Unlike authority(), a fresh authority is built and destroyed in every iteration, so both costs
  // are timed.
  for (auto _ : state) benchmark::DoNotOptimize(fh::context::build_command_authority());
}
BENCHMARK(BM_BuildCommandAuthority)->Unit(benchmark::kMicrosecond);

void BM_BuildAppContext(benchmark::State& state) {
  // Each iteration also calls compiled_embedded_files, so its cost is included.
  for (auto _ : state) benchmark::DoNotOptimize(fh::context::build_app_context(fh::context::compiled_embedded_files()));
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
