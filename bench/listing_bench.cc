// Folder listing over a generated tree of 100,000 entries with .gitignore
// rules, side by side with ripgrep's file listing (one thread) on the same
// tree, plus the peak memory of each. The tree is made under /tmp on first
// run and reused while its entry count matches.
//
//   build/release/bench/listing_bench --benchmark_repetitions=10
//
// Prints the ratio of the medians (ours / ripgrep) at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>

#include "library/listing.h"
#include "library/walk.h"

extern char** environ;

namespace {

constexpr int kEntries = 100'000;
const std::string kTreeRoot = "/tmp/fh-listing-bench";
const std::string kTree = kTreeRoot + "/repo";

void write_file(const std::string& p, const std::string& text) { std::ofstream(p) << text; }

// A repository-like tree: folders of 5-25 entries up to depth 6, a root
// .gitignore of common rules, nested .gitignore files here and there, some
// hidden files, build outputs and logs that the rules leave out.
void make_tree() {
  std::string stamp = kTreeRoot + "/.complete-v2-" + std::to_string(kEntries);
  if (std::filesystem::exists(stamp)) return;
  std::filesystem::remove_all(kTreeRoot);
  std::filesystem::create_directories(kTree + "/.git");
  write_file(kTree + "/.gitignore",
             "# build outputs\nnode_modules/\nbuild/\ndist/\ntarget/\n/out\n*.o\n*.tmp\n*.log\n!keep.log\n"
             "coverage/\n.cache/\ndocs/**/*.bak\n**/generated/*.json\n[Tt]humbs.db\n*~\n");
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* exts[] = {".md", ".txt", ".c", ".h", ".json", ".png", ".rs", ".py", ".log", ".o"};
  const char* dir_names[] = {"src", "docs", "lib", "build", "generated", "assets", "notes", "pkg", "include", "test"};
  int made = 2;  // .git and .gitignore
  std::vector<std::pair<std::string, int>> queue{{kTree, 0}};
  for (std::size_t qi = 0; qi < queue.size() && made < kEntries; ++qi) {
    auto [dir, depth] = queue[qi];
    int n = 5 + pick(21);
    if (pick(12) == 0) {
      write_file(dir + "/.gitignore", "*.png\n!logo.png\nscratch/\n");
      ++made;
    }
    for (int i = 0; i < n && made < kEntries; ++i) {
      if (depth < 6 && pick(4) == 0) {
        std::string d = dir + "/" + dir_names[pick(10)] + std::to_string(i);
        if (pick(5) == 0) d = dir + "/" + dir_names[pick(10)];
        if (std::filesystem::exists(d)) continue;
        std::filesystem::create_directory(d);
        queue.push_back({d, depth + 1});
      } else {
        std::string name = (pick(30) == 0 ? "." : "") + std::string("file") + std::to_string(i) + exts[pick(10)];
        write_file(dir + "/" + name, std::string(static_cast<std::size_t>(pick(200)), 'x'));
      }
      ++made;
    }
    // Keep the breadth-first generator fed until the tree is full.
    if (qi + 1 == queue.size() && made < kEntries) {
      std::string d = dir + "/more" + std::to_string(qi);
      std::filesystem::create_directory(d);
      queue.push_back({d, 1});
      ++made;
    }
  }
  write_file(stamp, "");
}

struct Run {
  double seconds = 0;
  long peak_rss_kb = 0;
  std::size_t bytes = 0;
};

// Runs `argv` with standard output into a pipe that is drained, and returns
// the child's wall time and peak memory.
Run run_child(std::vector<std::string> argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  Run r;
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.bytes += static_cast<std::size_t>(n);
  ::close(out[0]);
  int st;
  struct rusage ru;
  ::wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_rss_kb = ru.ru_maxrss;
  return r;
}

// The listing as the page receives it: the reply built and written as JSON.
std::size_t list_once() {
  auto r = fh::library::list_folder(kTree);
  if (!r) return 0;
  return boost::json::serialize(*r).size();
}

// Peak memory of one listing (or of nothing, for the baseline), measured
// in a forked child process.
long listing_peak_rss_kb(bool list = true) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (list) list_once();
    _exit(0);
  }
  int st;
  struct rusage ru;
  ::wait4(pid, &st, 0, &ru);
  return ru.ru_maxrss;
}

void BM_ListFiles(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = list_once();
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_kb"] = static_cast<double>(listing_peak_rss_kb());
  state.counters["fork_baseline_rss_kb"] = static_cast<double>(listing_peak_rss_kb(false));
}

// The walk alone (ignore rules and one lstat per entry), without the reply.
void BM_WalkOnly(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    n = 0;
    auto r = fh::library::walk::walk(kTree, [&](const fh::library::walk::Entry&) { ++n; });
    benchmark::DoNotOptimize(r);
  }
  state.counters["entries"] = static_cast<double>(n);
}

void BM_RipgrepFilesOneThread(benchmark::State& state) {
  Run last;
  for (auto _ : state) {
    last = run_child({"rg", "--files", "-j1", "--no-config", "--no-ignore-global", "--no-ignore-exclude", kTree});
    state.SetIterationTime(last.seconds);
  }
  state.counters["output_bytes"] = static_cast<double>(last.bytes);
  state.counters["peak_rss_kb"] = static_cast<double>(last.peak_rss_kb);
}

BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RipgrepFilesOneThread)->Unit(benchmark::kMillisecond)->UseManualTime();

// Keeps the median of each benchmark's repetitions so the ratio can be
// printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  using Run_ = benchmark::BenchmarkReporter::Run;

 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run_>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run_::RT_Aggregate && r.aggregate_name == "median")
        medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run_::RT_Iteration)
        singles_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto get = [&](const std::string& n) { return medians_.count(n) ? medians_[n] : singles_[n]; };
    double ours = get("BM_ListFiles"), rg = get("BM_RipgrepFilesOneThread");
    if (ours > 0 && rg > 0)
      std::printf("\nfs_list_files / rg --files -j1 on %d entries: %.2f ms / %.2f ms = %.3f\n", kEntries, ours, rg,
                  ours / rg);
  }

 private:
  std::map<std::string, double> medians_, singles_;
};

}  // namespace

int main(int argc, char** argv) {
  make_tree();
  list_once();  // warm the cache for both sides
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
