// Child processes tied to this process's life (see spawn.h). The child runs
// in our address space until exec (clone with CLONE_VM | CLONE_VFORK, the
// way posix_spawn works), so between clone and exec it makes raw system
// calls only: no allocation, no locks, no libc wrappers that a sanitizer
// could intercept, and every signal blocked until the handlers it inherited
// are reset.
#include "platform/base/spawn.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/unique_fd.h"

extern char** environ;

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace fh {

namespace {

// What the child needs, prepared by the parent; the child only reads it and
// writes `err`.
struct ChildPlan {
  const char* const* programs = nullptr;
  std::size_t program_count = 0;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdio[3] = {-1, -1, -1};  // each -1 or a descriptor above 2
  const char* cwd = nullptr;
  pid_t parent = 0;
  long fd_limit = 0;     // for closing descriptors where close_range and /proc are missing
  volatile int err = 0;  // set by the child when it fails before exec
};

// The kernel's struct sigaction for rt_sigaction on the architectures
// this builds for (x86-64, AArch64, RISC-V: the handler comes first).
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};
constexpr long kKernelSigsetSize = 8;
constexpr int kLastSignal = 64;

struct LinuxDirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

#define FH_CHILD_CODE __attribute__((no_sanitize("address", "undefined"))) __attribute__((noinline))

FH_CHILD_CODE long sys(long nr, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
  long r = ::syscall(nr, a, b, c, d, e);
  return r < 0 ? -errno : r;
}

[[noreturn]] FH_CHILD_CODE void child_fail(ChildPlan* plan, long negative_errno) {
  plan->err = static_cast<int>(-negative_errno);
  for (;;) ::syscall(SYS_exit_group, 127);
}

// Closes every descriptor from 3 up: close_range, else a walk of
// /proc/self/fd, else every number below the descriptor limit.
FH_CHILD_CODE void close_from_3(const ChildPlan* plan) {
  if (sys(SYS_close_range, 3, ~0U, 0) == 0) return;
  long dir = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/self/fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buf[4096];
    for (;;) {
      long n = sys(SYS_getdents64, dir, reinterpret_cast<long>(buf), sizeof buf);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
        off += d->reclen;
        long fd = 0;
        const char* c = d->name;
        if (*c < '0' || *c > '9') continue;
        for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
        if (fd >= 3 && fd != dir) sys(SYS_close, fd);
      }
    }
    sys(SYS_close, dir);
    return;
  }
  for (long fd = 3; fd < plan->fd_limit; ++fd) sys(SYS_close, fd);
}

FH_CHILD_CODE int child_main(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Die with the parent, and do not start at all when it is gone already
  // (it may have died before the request was armed).
  if (long r = sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL); r < 0) child_fail(plan, r);
  if (sys(SYS_getppid) != plan->parent) child_fail(plan, -ESRCH);

  // Every signal is blocked (the spawning thread blocks them all). Handlers
  // of ours must never run here, in our memory: reset them before the mask
  // is lifted. Ignored signals stay ignored across exec, except SIGPIPE.
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction old{};
    if (sys(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), kKernelSigsetSize) != 0) continue;
    if (old.handler == SIG_DFL || (old.handler == SIG_IGN && sig != SIGPIPE)) continue;
    KernelSigaction dfl{};
    dfl.handler = SIG_DFL;
    sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, kKernelSigsetSize);
  }

  for (int i = 0; i < 3; ++i) {
    if (plan->stdio[i] < 0) continue;
    if (long r = sys(SYS_dup3, plan->stdio[i], i, 0); r < 0) child_fail(plan, r);
  }
  if (plan->cwd) {
    if (long r = sys(SYS_chdir, reinterpret_cast<long>(plan->cwd)); r < 0) child_fail(plan, r);
  }
  close_from_3(plan);
  std::uint64_t none = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, kKernelSigsetSize);

  long last = -ENOENT;
  bool denied = false;
  for (std::size_t i = 0; i < plan->program_count; ++i) {
    last = sys(SYS_execve, reinterpret_cast<long>(plan->programs[i]), reinterpret_cast<long>(plan->argv),
               reinterpret_cast<long>(plan->envp));
    if (last == -EACCES) denied = true;
    if (last != -ENOENT && last != -ENOTDIR && last != -EACCES) break;
  }
  if (last == -ENOENT && denied) last = -EACCES;
  child_fail(plan, last);
}

constexpr std::size_t kChildStackSize = 64 * 1024;

// The thread that starts every child. It is never ended, so the death
// signal each child arms comes only when the process ends. It blocks every
// signal, so each child starts with all of them blocked (see child_main).
class Spawner {
 public:
  Spawner() : owner_(::getpid()) {
    std::thread([this] { loop(); }).detach();
  }

  pid_t owner() const { return owner_; }

  boost::system::result<pid_t, int> run(ChildPlan& plan) {
    Job job{&plan};
    std::unique_lock lock(mu_);
    queue_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    ChildPlan* plan;
    bool done = false;
    boost::system::result<pid_t, int> result = boost::system::result<pid_t, int>(boost::system::in_place_error, 0);
  };

  void loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    void* stack =
        ::mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      auto result = stack == MAP_FAILED ? boost::system::result<pid_t, int>(boost::system::in_place_error, ENOMEM)
                                        : start(*job->plan, static_cast<char*>(stack) + kChildStackSize);
      std::lock_guard lock(mu_);
      job->result = result;
      job->done = true;
      cv_.notify_all();
    }
  }

  static boost::system::result<pid_t, int> start(ChildPlan& plan, char* stack_top) {
    plan.err = 0;
    pid_t pid = ::clone(child_main, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (pid < 0) return boost::system::result<pid_t, int>(boost::system::in_place_error, errno);
    // The child has called exec or ended: a recorded error means it ended.
    if (int err = plan.err; err != 0) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return boost::system::result<pid_t, int>(boost::system::in_place_error, err);
    }
    return boost::system::result<pid_t, int>(boost::system::in_place_value, pid);
  }

  const pid_t owner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job*> queue_;  // GUARDED_BY(mu_)
};

// The spawner of this process (a forked copy starts its own).
Spawner& spawner() {
  static std::mutex mu;
  static Spawner* current = nullptr;  // never deleted: its thread runs until the process ends
  std::lock_guard lock(mu);
  if (!current || current->owner() != ::getpid()) current = new Spawner();
  return *current;
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

boost::system::result<pid_t, int> spawn_process(const ProcessOptions& options) {
  // The child moves its streams into place with dup3 onto 0, 1 and 2; a
  // source among those numbers is first copied above them, so that no move
  // overwrites a source still to come.
  UniqueFd lifted[3];
  ChildPlan plan;
  for (int i = 0; i < 3; ++i) {
    int fd = options.stdio[static_cast<std::size_t>(i)];
    if (fd >= 0 && fd < 3) {
      lifted[i].reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      if (!lifted[i]) return boost::system::result<pid_t, int>(boost::system::in_place_error, errno);
      fd = lifted[i].get();
    }
    plan.stdio[i] = fd;
  }
  std::vector<const char*> programs;
  programs.reserve(options.programs.size());
  for (const std::string& p : options.programs) programs.push_back(p.c_str());
  std::vector<char*> argv = c_strings(options.argv);
  std::vector<char*> envp;
  if (options.environment) envp = c_strings(*options.environment);
  plan.programs = programs.data();
  plan.program_count = programs.size();
  plan.argv = argv.data();
  plan.envp = options.environment ? envp.data() : environ;
  plan.cwd = options.cwd ? options.cwd->c_str() : nullptr;
  plan.parent = ::getpid();
  struct rlimit lim {};
  plan.fd_limit = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                      ? static_cast<long>(std::min<rlim_t>(lim.rlim_cur, rlim_t{1} << 20))
                      : long{1} << 20;
  return spawner().run(plan);
}

std::vector<std::string> search_path_programs(const std::string& name, const std::string& path_value) {
  if (name.find('/') != std::string::npos) return {name};
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path_value.find(':', start);
    std::string dir = path_value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back((dir.empty() ? std::string(".") : dir) + "/" + name);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

}  // namespace fh
