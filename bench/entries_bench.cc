// Removing a folder tree and moving a file across volumes, each side by side
// with the coreutils program that does the same (rm -rf, mv) on identical
// input made fresh for every iteration. Only the operation itself is timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "library/commands.h"
#include "platform/runtime/runtime.h"

// posix_spawnp receives this environment, so the spawned rm and mv see the benchmark's own
// environment.
extern char** environ;

namespace {

using fh::library::FolderHandle;

// mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
// template. On failure an empty string is returned.
std::string make_temp(const std::string& base) {
  std::string t = base + "/fh-entries-bench-XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return buf.data();
}

// Writes n bytes in chunks of up to 1 MiB, with the last chunk cut by std::min. For example, 64
// MiB takes 64 writes. The loop stops at the first failed write.
void write_bytes(const std::string& path, std::size_t n) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::string chunk(1 << 20, 'x');
  for (std::size_t done = 0; done < n; done += chunk.size())
    if (::write(fd, chunk.data(), std::min(chunk.size(), n - done)) < 0) break;
  ::close(fd);
}

// 100 folders of 100 files of 1 KiB, and a few links: 10,100-odd entries.
void make_tree(const std::string& root) {
  // The tree is rebuilt in every iteration because the previous iteration deleted it.
  std::filesystem::create_directories(root);
  std::string kb(1024, 'k');
  for (int d = 0; d < 100; ++d) {
    std::string dir = root + "/d" + std::to_string(d);
    ::mkdir(dir.c_str(), 0755);
    for (int f = 0; f < 100; ++f) {
      int fd = ::open((dir + "/f" + std::to_string(f) + ".md").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      (void)!::write(fd, kb.data(), kb.size());
      ::close(fd);
    }
    (void)!::symlink("..", (dir + "/up").c_str());
  }
}

// argv is taken by value so that data() yields the mutable char pointers posix_spawnp wants. The
// result is -1 if the spawn fails, otherwise the raw wait status.
int run_program(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs the task on the worker pool and blocks on the future until the reply arrives.
fh::library::Reply run_sync(fh::rt::Task<fh::library::Reply> t) {
  return boost::asio::co_spawn(fh::rt::workers(), std::move(t), boost::asio::use_future).get();
}

template <class F>
double seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DeleteTree(benchmark::State& state) {
  // Arg 0 times the library command, and Arg 1 times the coreutils program.
  const bool ours = state.range(0) == 0;
  std::string base = make_temp("/tmp");
  FolderHandle folder{"id", base, "bench"};
  for (auto _ : state) {
    // Building the tree happens outside seconds(), and SetIterationTime with UseManualTime reports
    // only the timed lambda.
    make_tree(base + "/tree");
    double s = seconds([&] {
      if (ours) {
        auto r = run_sync(fh::library::fs_delete_file(folder, "tree"));
        if (!r) state.SkipWithError(r.error().c_str());
      } else {
        run_program({"rm", "-rf", base + "/tree"});
      }
    });
    state.SetIterationTime(s);
  }
  // Cleanup runs after the loop so it is never timed.
  std::filesystem::remove_all(base);
  state.SetLabel(ours ? "fs_delete_file" : "rm -rf");
}
BENCHMARK(BM_DeleteTree)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// 64 MiB from /tmp to /dev/shm (different file systems: the copy fallback).
void BM_MoveAcrossVolumes(benchmark::State& state) {
  const bool ours = state.range(0) == 0;
  std::string src = make_temp("/tmp");
  std::string dst = make_temp("/dev/shm");
  FolderHandle from{"id", src, "src"}, to{"id", dst, "dst"};
  // 64 << 20 is 67,108,864 bytes.
  const std::size_t size = std::size_t{64} << 20;
  for (auto _ : state) {
    write_bytes(src + "/big.bin", size);
    ::unlink((dst + "/big.bin").c_str());
    double s = seconds([&] {
      if (ours) {
        auto r = run_sync(fh::library::fs_move_file(from, "big.bin", to, "big.bin"));
        if (!r) state.SkipWithError(r.error().c_str());
      } else {
        run_program({"mv", src + "/big.bin", dst + "/big.bin"});
      }
    });
    state.SetIterationTime(s);
  }
  // With 10 iterations this reports 10 × 67,108,864 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  std::filesystem::remove_all(src);
  std::filesystem::remove_all(dst);
  state.SetLabel(ours ? "fs_move_file" : "mv");
}
// A fixed 10 iterations for each side.
BENCHMARK(BM_MoveAcrossVolumes)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
