// Start-up costs: reading ready lines, relaying the server's output, and a
// whole launch (spawn, reader thread, port, stop) of a minimal server.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "shell/main_window.h"
#include "shell/ready_line.h"
#include "shell/server_launch.h"
#include "shell/server_reader.h"

namespace fh::shell {
namespace {

// The smallest ready line, with only the ready and port keys.
void BM_ParseReadyLine(benchmark::State& state) {
  const std::string line = R"({"ready":true,"port":5173})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_ready_line(line));
}
BENCHMARK(BM_ParseReadyLine);

void BM_ParseReadyLineWithExtraKeys(benchmark::State& state) {
  // Unrelated keys and nested values come before port and ready, so the parse must get past them.
  const std::string line =
      R"({"version":"1.2.3","routes":["/app","/api","/assets"],"config":{"a":1,"b":[true,false,null]},"port":5173,"ready":true})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_ready_line(line));
}
BENCHMARK(BM_ParseReadyLineWithExtraKeys);

void BM_ParseLogLine(benchmark::State& state) {
  // A plain log line that is not JSON.
  const std::string line = "[vite] hmr update /src/components/Editor.tsx (x3)";
  for (auto _ : state) benchmark::DoNotOptimize(parse_ready_line(line));
}
BENCHMARK(BM_ParseLogLine);

void BM_ErrorPageUrl(benchmark::State& state) {
  // A longer message that contains a path, to show its cost.
  const std::string message =
      "no sidecar next to the executable and no source at /home/someone/src/packages/site/main.tsx";
  for (auto _ : state) benchmark::DoNotOptimize(error_page_url(message));
}
BENCHMARK(BM_ErrorPageUrl);

// Lines of `len` bytes pushed through a real pipe into the reader, relayed
// to a sink that drops them: the reader's throughput.
void BM_RelayThroughput(benchmark::State& state) {
  // With SIGPIPE ignored, a write to a pipe whose reader has gone returns an error that ends the
  // write loop, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::size_t len = static_cast<std::size_t>(state.range(0));
  std::string block;
  // Each line is len − 1 bytes of x plus a newline. With len 80 the block is 256 × 80 = 20,480
  // bytes, and 16 blocks per iteration make 327,680 bytes.
  for (int i = 0; i < 256; ++i) block += std::string(len - 1, 'x') + "\n";
  for (auto _ : state) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) state.SkipWithError("pipe");
    auto channel = std::make_shared<PortChannel>();
    std::size_t lines = 0;
    // The reader thread owns the read end through UniqueFd and counts each relayed line in its
    // callback.
    std::thread reader([&] { read_server_stdout(UniqueFd(fds[0]), channel, [&](std::string_view) { ++lines; }); });
    for (int i = 0; i < 16; ++i) {
      std::size_t off = 0;
      while (off < block.size()) {
        ssize_t n = ::write(fds[1], block.data() + off, block.size() - off);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
    }
    ::close(fds[1]);
    // The write end was closed just before, so the reader gets end of file, and join waits for it
    // to relay the last lines.
    reader.join();
    benchmark::DoNotOptimize(lines);
  }
  // These totals match the loop: 16 blocks of 256 lines in every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 16 * block.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 16 * 256));
}
// Real time is used because the reading happens on another thread.
BENCHMARK(BM_RelayThroughput)->Arg(80)->Arg(1024)->Arg(16384)->UseRealTime();

// Spawn a server that reports at once, take its port, stop it.
void BM_LaunchAndStop(benchmark::State& state) {
  LaunchCommand cmd;
  cmd.program = "/bin/sh";
  // The shell prints one line at once and then, through exec, becomes a long sleep, so the process
  // lives until stop_server ends it.
  cmd.args = {"-c", "echo '[true,1]'; exec sleep 100"};
  // The child gets only this small environment.
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (auto _ : state) {
    // A fresh ServerState for each launch.
    ServerState server;
    auto port = launch_server(cmd, env, server);
    // stop_server is still called when the launch reports an error.
    if (!port) state.SkipWithError(port.error().c_str());
    stop_server(server);
  }
}
BENCHMARK(BM_LaunchAndStop)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fh::shell

BENCHMARK_MAIN();
