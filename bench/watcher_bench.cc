// A burst of 50,000 files created in a watched tree, watched by our folder
// watch (in a child process: the watcher's threads and the watch task, each
// event's payload written to standard output as it is emitted) or by
// `inotifywait -m -r` (inotify-tools, one line per event). The two sides run
// interleaved A/B in one run, each alone on its own burst of the same shape,
// the order swapped every run. Checks that every file is reported exactly
// once as "add", in the order the files were made, and prints min / median /
// max of each side's CPU time, the ratio ours/peer per pair, peak memory,
// and the load average.
//
// CPU "burst": what the process spent from the moment it was watching until
// the last event was out and all was quiet again (both sides measured the
// same way, from /proc/PID/task/*/schedstat). CPU "process": the whole
// process from start to exit, start-up and tear-down included (wait4).
//
//   watcher_bench [runs=5] [files=50000] [dirs=50] [--baseline OTHER_BUILD]
//   watcher_bench --child ROOT      (internal: the watching side)
//
// --baseline: another build of watcher_bench (an older commit, say) whose
// watching side runs as a third side in the same interleaved runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/app_state.h"
#include "library/watcher.h"
#include "platform/core/backend.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the watching child ----

// CPU time per thread of this process so far, in ms, by thread name.
std::vector<std::pair<std::string, double>> thread_cpu() {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    unsigned long long ns = 0;
    if (FILE* f = std::fopen((e.path() / "comm").c_str(), "r")) {
      char buf[64] = {};
      if (std::fgets(buf, sizeof buf, f)) name = buf;
      std::fclose(f);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (FILE* f = std::fopen((e.path() / "schedstat").c_str(), "r")) {
      if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
      std::fclose(f);
    }
    out.emplace_back(name, ns / 1e6);
  }
  return out;
}

int run_child(const std::string& root) {
  using namespace fh;
  auto state = std::make_shared<library::AppState>();
  auto built = platform::AppBuilder().manage(state).build(context::AppContext{});
  if (!built) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // one write per event, as the peer does
  library::WatchOptions options;
  options.sink = [](std::string_view, std::string payload) {
    payload += '\n';
    std::fwrite(payload.data(), 1, payload.size(), stdout);
  };
  auto reply = boost::asio::co_spawn(rt::workers(), library::watch_folder(built->handle(), "bench", root, options),
                                     boost::asio::use_future)
                   .get();
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "READY\n");
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  for (const auto& [name, ms] : thread_cpu())
    if (ms > 0) std::fprintf(stderr, "THREAD %s %.1f\n", name.c_str(), ms);
  boost::asio::co_spawn(rt::workers(), library::fs_unwatch_folder(built->handle(), "bench"), boost::asio::use_future)
      .get();
  std::fflush(stdout);
  std::_Exit(0);
}

// ---- the driver ----

struct Proc {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // our ends of its stdin, stdout, stderr
  std::string out_buf, err_buf;
  rusage usage{};
};

Proc spawn(const std::vector<std::string>& argv) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Proc p;
  if (posix_spawnp(&p.pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  p.in = in[1];
  p.out = out[0];
  p.err = err[0];
  return p;
}

// Reads what is available from the process's pipes for up to `ms`.
void pump(Proc& p, int ms) {
  pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
  std::string* bufs[2] = {&p.out_buf, &p.err_buf};
  if (::poll(fds, 2, ms) <= 0) return;
  char buf[1 << 16];
  for (int i = 0; i < 2; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) bufs[i]->append(buf, n);
  }
}

// Peak resident set of a running process, from its own status. (A spawned
// child's ru_maxrss starts from its parent's, so it is not used.)
long vm_hwm_kb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

// CPU time of all threads of a running process so far, in ms (nanosecond
// precision: the scheduler's own account).
double live_cpu_ms(pid_t pid) {
  double ns = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    FILE* f = std::fopen((e.path() / "schedstat").c_str(), "r");
    if (!f) continue;
    unsigned long long run = 0;
    if (std::fscanf(f, "%llu", &run) == 1) ns += static_cast<double>(run);
    std::fclose(f);
  }
  return ns / 1e6;
}

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::string loadavg() {
  std::string s;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, f)) s = buf;
    std::fclose(f);
  }
  auto cut = s.find(' ', s.find(' ', s.find(' ') + 1) + 1);  // the 1, 5 and 15 minute figures
  return s.substr(0, cut);
}

size_t count(const std::string& s, const char* needle) {
  size_t n = 0;
  for (size_t pos = 0; (pos = s.find(needle, pos)) != std::string::npos; pos += std::strlen(needle)) ++n;
  return n;
}

// Our child's CPU per thread, summed by thread name, on one line.
std::string thread_summary(const std::string& err) {
  std::vector<std::pair<std::string, double>> by_name;
  size_t pos = 0;
  while ((pos = err.find("THREAD ", pos)) != std::string::npos) {
    size_t end = err.find('\n', pos);
    std::string line = err.substr(pos + 7, end - pos - 7);
    pos = end;
    size_t sp = line.rfind(' ');
    std::string name = line.substr(0, sp);
    double ms = std::atof(line.c_str() + sp + 1);
    auto it = std::find_if(by_name.begin(), by_name.end(), [&](const auto& kv) { return kv.first == name; });
    if (it == by_name.end()) {
      by_name.emplace_back(name, ms);
    } else {
      it->second += ms;
    }
  }
  std::string out;
  char buf[128];
  for (const auto& [name, ms] : by_name) {
    std::snprintf(buf, sizeof buf, "%s%s %.0f", out.empty() ? "" : ", ", name.c_str(), ms);
    out += buf;
  }
  return out;
}

struct RunResult {
  double burst_cpu = 0;    // ms, from watching to quiet again
  double process_cpu = 0;  // ms, the whole process
  long rss_kb = 0, base_rss_kb = 0;
  double burst_ms = 0, done_ms = -1;  // the burst's length; the last event, from the burst's start
  size_t reported = 0;                // events of the expected kind
  bool exact = true;                  // ours: every file once, in order, nothing else
  std::string threads;                // ours: CPU per thread name
};

// Our child's "add" events, in order, as folder-relative paths; false if
// anything else was written.
bool our_adds(const std::string& out, std::vector<std::string>& adds) {
  const std::string prefix = R"({"folder_id":"bench","event":{"kind":"add","path":")";
  bool only_adds = true;
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view line(out.data() + start, end - start);
    start = end + 1;
    if (line.starts_with(prefix) && line.ends_with("\"}}")) {
      adds.emplace_back(line.substr(prefix.size(), line.size() - prefix.size() - 3));
    } else {
      only_adds = false;
    }
  }
  return only_adds;
}

// `fresh`: the directories are made during the burst too, each right before
// its first file, so files land in directories the watcher has only just
// seen (there, entries found by scanning a new directory come in the order
// the directory lists them, so only "exactly once" is checked).
// `child`: a build of this program whose --child side watches; empty: inotifywait.
RunResult run_once(const std::string& child, int files, int dirs, bool fresh) {
  char tmpl[] = "/tmp/fh-bench-XXXXXX";
  const std::string base = ::mkdtemp(tmpl);
  const std::string root = base + "/root";
  fs::create_directory(root);
  if (!fresh)
    for (int d = 0; d < dirs; ++d) fs::create_directory(root + "/d" + std::to_string(d));
  const size_t expected = files + (fresh ? dirs : 0);
  auto file_name = [&](int i) { return "d" + std::to_string(i % dirs) + "/f" + std::to_string(i) + ".md"; };

  const bool ours = !child.empty();
  Proc p = ours ? spawn({child, "--child", root})
                : spawn({"stdbuf", "-oL", "inotifywait", "-m", "-r", "-e", "create,modify,attrib,move,delete",
                         "--format", "%e %w%f", root});
  const char* ready = ours ? "READY" : "Watches established.";
  while (p.err_buf.find(ready) == std::string::npos) {
    pump(p, 100);
    int status;
    if (p.err_buf.find("rror") != std::string::npos || ::waitpid(p.pid, &status, WNOHANG) != 0) {
      std::cerr << (ours ? child : "inotifywait") << " did not start watching:\n" << p.err_buf;
      std::exit(1);
    }
  }
  // A moment for the start-up to finish on every thread.
  pump(p, 100);
  const char* needle = ours ? R"("kind":"add")" : "CREATE";
  RunResult res;
  res.base_rss_kb = vm_hwm_kb(p.pid);
  const double cpu0 = live_cpu_ms(p.pid);

  const auto t0 = Clock::now();
  std::string path;
  for (int i = 0; i < files; ++i) {
    if (fresh && i < dirs) ::mkdir((root + "/d" + std::to_string(i)).c_str(), 0755);
    path = root + "/" + file_name(i);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
    if ((i & 1023) == 0) pump(p, 0);
  }
  const auto ms_since = [&](Clock::time_point t) { return std::chrono::duration<double, std::milli>(t - t0).count(); };
  res.burst_ms = ms_since(Clock::now());

  // Until every event is out, or (the peer misses files in directories it
  // has just begun to watch) nothing has come for a second.
  auto last_growth = Clock::now();
  size_t seen = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    pump(p, 20);
    size_t n = count(p.out_buf, needle);
    if (n != seen) seen = n, last_growth = Clock::now();
    if (n >= expected) break;
    if (Clock::now() - last_growth > std::chrono::seconds(1)) break;
  }
  res.done_ms = ms_since(last_growth);
  // Anything late (a duplicate) would show within a few debounce windows.
  for (int i = 0; i < 25; ++i) pump(p, 40);
  res.burst_cpu = live_cpu_ms(p.pid) - cpu0;
  res.rss_kb = vm_hwm_kb(p.pid);
  res.reported = count(p.out_buf, needle);

  if (ours) {
    ::close(p.in);  // the child unwatches and exits
  } else {
    ::kill(p.pid, SIGTERM);  // stdbuf execs inotifywait: the same process
  }
  for (;;) {
    pump(p, 50);
    int status;
    if (::wait4(p.pid, &status, WNOHANG, &p.usage) != 0) break;
  }
  res.process_cpu = cpu_ms(p.usage);

  if (ours) {
    // Exactly once, in the order made where that order is known.
    std::vector<std::string> adds;
    res.exact = our_adds(p.out_buf, adds) && adds.size() == expected;
    if (res.exact && !fresh) {
      for (int i = 0; res.exact && i < files; ++i) res.exact = adds[i] == file_name(i);
    } else if (res.exact) {
      std::unordered_map<std::string, int> once;
      for (const auto& a : adds) ++once[a];
      for (int i = 0; res.exact && i < files; ++i) res.exact = once[file_name(i)] == 1;
      for (int d = 0; res.exact && d < dirs; ++d) res.exact = once["d" + std::to_string(d)] == 1;
      res.exact = res.exact && once.size() == expected;
    }
    res.threads = thread_summary(p.err_buf);
  }
  for (int fd : {p.out, p.err}) ::close(fd);
  if (!ours) ::close(p.in);
  fs::remove_all(base);
  return res;
}

struct Stats {
  double min, median, max;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}
void print_stats(const char* what, const std::vector<double>& v, const char* unit) {
  Stats s = stats(v);
  const int digits = std::strcmp(unit, "x") == 0 ? 2 : 1;
  std::printf("  %-42s min %8.*f  median %8.*f  max %8.*f %s\n", what, digits, s.min, digits, s.median, digits, s.max,
              unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string baseline;  // another build of this program, measured as a third side
  if (auto it = std::find(args.begin(), args.end(), "--baseline"); it != args.end() && it + 1 != args.end()) {
    baseline = *(it + 1);
    args.erase(it, it + 2);
  }
  const int runs = args.size() > 0 ? std::atoi(args[0].c_str()) : 5;
  const int files = args.size() > 1 ? std::atoi(args[1].c_str()) : 50000;
  const int dirs = args.size() > 2 ? std::atoi(args[2].c_str()) : 50;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[n] = '\0';
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  struct Side {
    std::string label, child;  // child empty: the peer
    std::vector<double> cpu, ratio, process_cpu, process_ratio, rss, latency;
  };
  std::vector<Side> sides{{"ours", self}, {"inotifywait", ""}};
  if (!baseline.empty()) sides.insert(sides.begin() + 1, Side{"baseline", baseline});
  const std::size_t peer = sides.size() - 1;

  std::printf("watcher_bench: %d files in %d directories, %d interleaved runs per case (%s), %ld cores\n", files, dirs,
              runs, baseline.empty() ? "A/B" : "A/B/C, baseline: --baseline build", ::sysconf(_SC_NPROCESSORS_ONLN));
  bool all_exact = true;
  for (bool fresh : {false, true}) {
    std::printf("\n== %d files into %d %s directories ==\n", files, dirs, fresh ? "new" : "existing");
    const std::string load_before = loadavg();
    for (auto& side : sides)
      side.cpu.clear(), side.ratio.clear(), side.process_cpu.clear(), side.process_ratio.clear(), side.rss.clear(),
          side.latency.clear();
    for (int r = 0; r < runs; ++r) {
      // Each run starts with another side.
      std::vector<RunResult> res(sides.size());
      for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t i = (r + k) % sides.size();
        res[i] = run_once(sides[i].child, files, dirs, fresh);
      }
      std::printf("run %d (%s first):", r + 1, sides[r % sides.size()].label.c_str());
      for (std::size_t i = 0; i < sides.size(); ++i) {
        Side& side = sides[i];
        const RunResult& x = res[i];
        side.cpu.push_back(x.burst_cpu);
        side.ratio.push_back(x.burst_cpu / res[peer].burst_cpu);
        side.process_cpu.push_back(x.process_cpu);
        side.process_ratio.push_back(x.process_cpu / res[peer].process_cpu);
        side.rss.push_back(x.rss_kb);
        side.latency.push_back(x.done_ms - x.burst_ms);
        if (i == peer) {
          std::printf(" | %s: %zu CREATE, burst %.0f ms, cpu burst %.1f / process %.1f ms", side.label.c_str(),
                      x.reported, x.burst_ms, x.burst_cpu, x.process_cpu);
        } else {
          all_exact = all_exact && x.exact;
          std::printf(
              " | %s: %zu adds %s, burst %.0f ms, last %.0f ms after it, cpu burst %.1f / process %.1f ms [%s], "
              "ratio %.2f",
              side.label.c_str(), x.reported,
              x.exact ? (fresh ? "exactly once" : "exactly once, in order") : "NOT EXACT", x.burst_ms,
              x.done_ms - x.burst_ms, x.burst_cpu, x.process_cpu, x.threads.c_str(), side.ratio.back());
        }
      }
      std::printf(" | load %s\n", loadavg().c_str());
    }
    std::printf("summary, %d files into %d %s directories (load average before %s, after %s):\n", files, dirs,
                fresh ? "new" : "existing", load_before.c_str(), loadavg().c_str());
    for (const auto& side : sides) print_stats(("cpu during the burst, " + side.label).c_str(), side.cpu, "ms");
    for (std::size_t i = 0; i < peer; ++i)
      print_stats(("ratio " + sides[i].label + "/inotifywait (burst)").c_str(), sides[i].ratio, "x");
    for (const auto& side : sides) print_stats(("cpu whole process, " + side.label).c_str(), side.process_cpu, "ms");
    for (std::size_t i = 0; i < peer; ++i)
      print_stats(("ratio " + sides[i].label + "/inotifywait (process)").c_str(), sides[i].process_ratio, "x");
    for (const auto& side : sides) print_stats(("peak rss, " + side.label).c_str(), side.rss, "KiB");
    for (std::size_t i = 0; i < peer; ++i)
      print_stats(("last event after the burst, " + sides[i].label).c_str(), sides[i].latency, "ms");
  }
  return all_exact ? 0 : 1;
}
