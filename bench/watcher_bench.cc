// A burst of 50,000 files created in a watched tree, watched at the same time
// by our folder watch (in a child process: its watcher threads and watch
// task) and by `inotifywait -m -r` (inotify-tools). Checks that every file is
// reported exactly once as "add" and compares CPU time and peak memory of
// the two processes.
//
//   watcher_bench [runs=3] [files=50000] [dirs=50]
//   watcher_bench --child ROOT      (internal: the watching side)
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

// CPU time per thread of this process, named by thread name.
std::vector<std::pair<std::string, double>> thread_cpu() {
  std::vector<std::pair<std::string, double>> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    std::string s(buf);
    auto open = s.find('('), close = s.rfind(')');
    std::string name = s.substr(open + 1, close - open - 1);
    unsigned long ut = 0, st = 0;
    std::sscanf(s.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
    out.emplace_back(name, (ut + st) * 1000.0 / ::sysconf(_SC_CLK_TCK));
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

// Reads what is available from the processes' pipes for up to `ms`.
void pump(std::vector<Proc*> procs, int ms) {
  std::vector<pollfd> fds;
  std::vector<std::string*> bufs;
  for (auto* p : procs) {
    if (p->out >= 0) fds.push_back({p->out, POLLIN, 0}), bufs.push_back(&p->out_buf);
    if (p->err >= 0) fds.push_back({p->err, POLLIN, 0}), bufs.push_back(&p->err_buf);
  }
  if (::poll(fds.data(), fds.size(), ms) <= 0) return;
  char buf[1 << 16];
  for (size_t i = 0; i < fds.size(); ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) bufs[i]->append(buf, n);
  }
}

void reap(Proc& p) {
  int status;
  while (::wait4(p.pid, &status, 0, &p.usage) < 0 && errno == EINTR) {
  }
}

// Peak resident set of a running process. (A spawned child's ru_maxrss
// starts from its parent's, so it is read here instead.)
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

double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

size_t count_lines(const std::string& s, const char* needle) {
  size_t n = 0;
  for (size_t pos = 0; (pos = s.find(needle, pos)) != std::string::npos; pos += std::strlen(needle)) ++n;
  return n;
}

std::string thread_lines(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while ((pos = err.find("THREAD ", pos)) != std::string::npos) {
    size_t end = err.find('\n', pos);
    out += "    " + err.substr(pos + 7, end - pos - 7) + " ms\n";
    pos = end;
  }
  return out;
}

struct RunResult {
  double ours_cpu, peer_cpu;
  long ours_rss_kb, peer_rss_kb;
  double burst_ms, ours_done_ms;
  size_t peer_creates;
  bool exact;
  std::string threads;              // our child's CPU per thread
  long ours_base_kb, peer_base_kb;  // peak before the burst
};

// `fresh`: the directories are made during the burst too, each right before
// its first file, so files land in directories the watchers have only just
// seen.
RunResult run_once(const std::string& self, int files, int dirs, bool fresh) {
  char tmpl[] = "/tmp/fh-bench-XXXXXX";
  const std::string base = ::mkdtemp(tmpl);
  const std::string root = base + "/root";
  fs::create_directory(root);
  if (!fresh)
    for (int d = 0; d < dirs; ++d) fs::create_directory(root + "/d" + std::to_string(d));
  const size_t expected = files + (fresh ? dirs : 0);

  Proc ours = spawn({self, "--child", root});
  Proc peer = spawn({"stdbuf", "-oL", "inotifywait", "-m", "-r", "-e", "create,modify,attrib,move,delete", "--format",
                     "%e %w%f", root});
  while (ours.err_buf.find("READY") == std::string::npos ||
         peer.err_buf.find("Watches established.") == std::string::npos) {
    pump({&ours, &peer}, 100);
    if (ours.err_buf.find("error") != std::string::npos) {
      std::cerr << ours.err_buf;
      std::exit(1);
    }
  }

  const long ours_base = vm_hwm_kb(ours.pid), peer_base = vm_hwm_kb(peer.pid);
  // The burst.
  const auto t0 = Clock::now();
  for (int i = 0; i < files; ++i) {
    if (fresh && i < dirs) ::mkdir((root + "/d" + std::to_string(i)).c_str(), 0755);
    std::string path = root + "/d" + std::to_string(i % dirs) + "/f" + std::to_string(i) + ".md";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
    if ((i & 1023) == 0) pump({&ours, &peer}, 0);
  }
  const double burst_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();

  double ours_done_ms = -1;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    pump({&ours, &peer}, 50);
    size_t adds = count_lines(ours.out_buf, R"("kind":"add")");
    if (ours_done_ms < 0 && adds >= expected)
      ours_done_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (ours_done_ms >= 0 && count_lines(peer.out_buf, "CREATE") >= expected) break;
    // The peer does not look into directories it has just begun to watch:
    // give it a while and take what it has.
    if (ours_done_ms >= 0 && std::chrono::duration<double, std::milli>(Clock::now() - t0).count() > ours_done_ms + 3000)
      break;
  }
  // Anything late (a duplicate) would show within a few debounce windows.
  for (int i = 0; i < 20; ++i) pump({&ours, &peer}, 50);

  const long ours_hwm = vm_hwm_kb(ours.pid), peer_hwm = vm_hwm_kb(peer.pid);
  ::close(ours.in);  // the child unwatches and exits
  ::kill(peer.pid, SIGTERM);
  for (;;) {
    pump({&ours, &peer}, 50);
    int status;
    if (::wait4(ours.pid, &status, WNOHANG, &ours.usage) != 0) break;
  }
  reap(peer);  // stdbuf execs inotifywait: same process

  // Exactly once: every file, one "add" each, nothing else.
  std::unordered_map<std::string, int> seen;
  size_t other = 0;
  size_t start = 0;
  const std::string add_prefix = R"({"folder_id":"bench","event":{"kind":"add","path":")";
  while (start < ours.out_buf.size()) {
    size_t end = ours.out_buf.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = ours.out_buf.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(add_prefix) && line.ends_with("\"}}")) {
      ++seen[line.substr(add_prefix.size(), line.size() - add_prefix.size() - 3)];
    } else {
      ++other;
    }
  }
  bool exact = seen.size() == expected && other == 0 &&
               std::all_of(seen.begin(), seen.end(), [](const auto& kv) { return kv.second == 1; });
  for (int i = 0; exact && i < files; ++i)
    exact = seen.contains("d" + std::to_string(i % dirs) + "/f" + std::to_string(i) + ".md");
  for (int d = 0; exact && fresh && d < dirs; ++d) exact = seen.contains("d" + std::to_string(d));

  for (int fd : {ours.out, ours.err, peer.in, peer.out, peer.err}) ::close(fd);
  fs::remove_all(base);
  return {cpu_ms(ours.usage),
          cpu_ms(peer.usage),
          ours_hwm,
          peer_hwm,
          burst_ms,
          ours_done_ms,
          count_lines(peer.out_buf, "CREATE"),
          exact,
          thread_lines(ours.err_buf),
          ours_base,
          peer_base};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const int files = argc > 2 ? std::atoi(argv[2]) : 50000;
  const int dirs = argc > 3 ? std::atoi(argv[3]) : 50;
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  self[n] = '\0';

  bool all_exact = true;
  for (bool fresh : {false, true}) {
    std::printf("== %d files into %d %s directories ==\n", files, dirs, fresh ? "new" : "existing");
    std::vector<double> ours_cpu, peer_cpu, ratio, ours_rss, peer_rss, burst, done;
    for (int r = 0; r < runs; ++r) {
      RunResult res = run_once(self, files, dirs, fresh);
      ours_cpu.push_back(res.ours_cpu);
      peer_cpu.push_back(res.peer_cpu);
      ratio.push_back(res.ours_cpu / res.peer_cpu);
      peer_rss.push_back(res.peer_rss_kb);
      ours_rss.push_back(res.ours_rss_kb);
      burst.push_back(res.burst_ms);
      done.push_back(res.ours_done_ms);
      all_exact = all_exact && res.exact;
      std::printf("%s", res.threads.c_str());
      std::printf(
          "run %d: burst %.0f ms | ours: %d adds %s, last at %.0f ms, cpu %.1f ms, peak rss %ld KiB (%ld before) | "
          "inotifywait: %zu CREATE, cpu %.1f ms, peak rss %ld KiB (%ld before)\n",
          r + 1, res.burst_ms, static_cast<int>(files + (fresh ? dirs : 0)),
          res.exact ? "exactly once" : "NOT exactly once", res.ours_done_ms, res.ours_cpu, res.ours_rss_kb,
          res.ours_base_kb, res.peer_creates, res.peer_cpu, res.peer_rss_kb, res.peer_base_kb);
    }
    std::printf("medians over %d runs, %d files in %d %s directories:\n", runs, files, dirs,
                fresh ? "new" : "existing");
    std::printf("  cpu ours %.1f ms, inotifywait %.1f ms, ratio ours/peer %.2f\n", median(ours_cpu), median(peer_cpu),
                median(ratio));
    std::printf("  peak rss ours %.0f KiB, inotifywait %.0f KiB\n", median(ours_rss), median(peer_rss));
    std::printf("  burst %.0f ms, all our events delivered %.0f ms after the burst began\n\n", median(burst),
                median(done));
  }
  return all_exact ? 0 : 1;
}
