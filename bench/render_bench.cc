// Export overhead: the render command against running the same renderer
// directly (spawn, feed standard input, collect standard output with one
// poll loop), side by side in one run and alternating, on 1 MB and 20 MB
// Markdown documents.
//
// Two renderers: the bundled stand-in with the real pandoc (what users get),
// and a pass-through renderer (cat) that makes the command's own cost
// (pipes, base64, reply) visible. Peak memory of each side is measured in a
// fresh child process of this program (ru_maxrss), printed before the runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "library/render.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fh::library::ExecutablePathSource;
using fh::library::PathOrError;

// A Markdown document of about `size` bytes: headings, paragraphs, inline marks.
const std::string& document(std::size_t size) {
  static std::map<std::size_t, std::string> docs;
  auto& doc = docs[size];
  if (!doc.empty()) return doc;
  static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit",
                                "sed", "do", "eiusmod", "tempor"};
  std::mt19937 rng(1);
  for (int para = 0; doc.size() < size; ++para) {
    if (para % 10 == 0) {
      doc += "## Section " + std::to_string(para) + "\n\n";
      continue;
    }
    for (int w = 0; w < 60; ++w) {
      doc += words[rng() % 12];
      doc += ' ';
    }
    doc += "*emph* **bold** `code`\n\n";
  }
  return doc;
}

// Where the renderers live: the app's own folder (real stand-in) or a folder
// with a pass-through renderer.
std::string bundled_dir() { return FH_BIN_DIR; }

const std::string& passthrough_dir() {
  static std::string dir = [] {
    std::string d = (fs::temp_directory_path() / "fh-render-bench").string();
    fs::create_directories(d);
    std::ofstream(d + "/quarrystamp") << "#!/bin/sh\nexec cat\n";
    ::chmod((d + "/quarrystamp").c_str(), 0755);
    std::ofstream(d + "/pandoc") << "";
    return d;
  }();
  return dir;
}

ExecutablePathSource exe_in(std::string dir) {
  return [dir] { return PathOrError(boost::system::in_place_value, dir + "/fernhollow"); };
}

std::size_t run_command(const std::string& dir, const std::string& markdown) {
  auto reply = boost::asio::co_spawn(
                   fh::rt::workers(),
                   fh::library::render_markdown_with(exe_in(dir), markdown, "html", std::nullopt),
                   boost::asio::use_future)
                   .get();
  if (!reply.has_value()) {
    std::fprintf(stderr, "render failed: %s\n", reply.error().c_str());
    std::abort();
  }
  return (*reply).as_object().at("data_b64").as_string().size();
}

// The renderer run directly: one thread, one poll loop over the three pipes.
std::size_t run_direct(const std::string& dir, const std::string& markdown) {
  std::string program = dir + "/quarrystamp", pandoc = dir + "/pandoc";
  const char* argv[] = {program.c_str(), "render", "-", "--template", "minimal_html", "--pandoc-bin",
                        pandoc.c_str(), "-o", "-", nullptr};
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, const_cast<char**>(argv), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::string output, errors;
  std::size_t written = 0;
  int stdin_fd = in[1];
  if (markdown.empty()) {
    close(stdin_fd);
    stdin_fd = -1;
  }
  pollfd fds[3] = {{stdin_fd, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[0].fd >= 0 && fds[0].revents) {
      ssize_t n = write(fds[0].fd, markdown.data() + written, markdown.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == markdown.size()) {
        close(fds[0].fd);
        fds[0].fd = -1;
      }
    }
    for (int i : {1, 2}) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 1 ? output : errors).append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  int status;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return output.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Direct and command runs alternate, so that load from elsewhere on the
// machine falls on both sides alike. Reported: the median of each side and
// the ratio of the medians (command / direct).
void BM_Pair(benchmark::State& state, std::string dir, int pairs) {
  const auto& doc = document(static_cast<std::size_t>(state.range(0)) << 20);
  std::vector<double> direct, command;
  auto ms = [](auto since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  };
  for (auto _ : state) {
    for (int i = 0; i < pairs; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(run_direct(dir, doc));
      direct.push_back(ms(t0));
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(run_command(dir, doc));
      command.push_back(ms(t1));
    }
    state.SetIterationTime(median(command) / 1000.0);
  }
  state.counters["direct_ms"] = median(direct);
  state.counters["command_ms"] = median(command);
  state.counters["ratio"] = median(command) / median(direct);
  state.counters["pairs"] = pairs;
}

// Peak resident memory (MiB) of a fresh copy of this program doing one run.
double peak_mib(const char* side, const char* renderer, int mib) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string cmd = self + " --peak " + side + " " + renderer + " " + std::to_string(mib);
  FILE* p = popen(cmd.c_str(), "r");
  double kib = 0;
  if (!p || std::fscanf(p, "%lf", &kib) != 1) kib = -1;
  if (p) pclose(p);
  return kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc == 5 && std::strcmp(argv[1], "--peak") == 0) {
    std::string dir = std::strcmp(argv[3], "pandoc") == 0 ? bundled_dir() : passthrough_dir();
    const auto& doc = document(static_cast<std::size_t>(std::atoi(argv[4])) << 20);
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    if (std::strcmp(argv[2], "command") == 0) {
      run_command(dir, doc);
    } else {
      run_direct(dir, doc);
    }
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    std::printf("%ld\n", after.ru_maxrss);
    return 0;
  }

  std::printf("peak resident memory of one export (this process only, renderer excluded):\n");
  for (const char* renderer : {"cat", "pandoc"}) {
    if (std::getenv("FH_BENCH_NO_PEAK")) break;
    for (int mib : {1, 20}) {
      std::printf("  %-6s %2d MiB document: direct %7.1f MiB, command %7.1f MiB\n", renderer, mib,
                  peak_mib("direct", renderer, mib), peak_mib("command", renderer, mib));
    }
  }
  std::fflush(stdout);

  for (int mib : {1, 20}) {
    for (auto [name, dir] : {std::pair{"passthrough", passthrough_dir()}, std::pair{"standin", bundled_dir()}}) {
      bool slow = std::string(name) == "standin";
      int pairs = slow ? (mib == 20 ? 3 : 7) : 21;
      benchmark::RegisterBenchmark((std::string("Pair/") + name).c_str(), BM_Pair, dir, pairs)
          ->Arg(mib)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
