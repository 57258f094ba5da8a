// Child roles and the small process helpers the tests that start them use.
#include "tests/unit/support/child_role.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>
#include <utility>

#include "platform/base/unique_fd.h"

extern char** environ;

namespace fh::testing {
namespace {

constexpr std::string_view kRoleFlag = "--fh-child-role=";

// A function-local static, so roles registered by FH_CHILD_ROLE during static initialisation in
// other files find the map already built, whatever order those files initialise in.
std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> r;
  return r;
}

// Wraps a role as a googletest test, so assertions and GTEST_SKIP inside the role are reported and
// counted by RUN_ALL_TESTS.
class RoleTest : public ::testing::Test {
 public:
  RoleTest(ChildRole role, std::vector<std::string> args) : role_(role), args_(std::move(args)) {}
  void TestBody() override { role_(args_); }

 private:
  ChildRole role_;
  std::vector<std::string> args_;
};

std::string self_exe() {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0) throw std::system_error(errno, std::generic_category(), "readlink /proc/self/exe");
  // readlink writes no terminating NUL and returns the length, so the string is cut to exactly n
  // bytes.
  exe.resize(static_cast<std::size_t>(n));
  return exe;
}

std::string find_program(const std::string& name) {
  // A name holding a slash is used as given. Otherwise each PATH entry is tried in order: with
  // PATH "/usr/local/bin:/bin" and name "sh", "/usr/local/bin/sh" is tried first, then "/bin/sh".
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  // Nothing executable was found, so the bare name is returned; execve then fails and the child
  // ends with 127.
  return name;
}

// argv and envp as the exec call wants them, built before fork (the child of
// a threaded process may only make async-signal-safe calls).
struct ExecArgs {
  std::string program;  // argv[0], looked up in PATH when it names no folder
  std::vector<std::string> env_strings;
  // These pointers point into `program`'s source args and into env_strings, so they stay valid
  // only while those vectors are alive and unchanged.
  std::vector<char*> argv, envp;
  ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env)
      : program(find_program(args.at(0))), env_strings(env) {
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      // Keeps the '=' in the name, so "PATH=" does not match an entry such as "PATHX=...".
      const auto name = entry.substr(0, entry.find('=') + 1);
      bool replaced = false;
      for (const auto& x : env_strings) replaced = replaced || std::string_view(x).starts_with(name);
      // An inherited variable is dropped when `env` sets the same name, so the value from `env` is
      // the only one the child sees.
      if (!replaced) envp.push_back(*e);
    }
    for (auto& x : env_strings) envp.push_back(x.data());
    envp.push_back(nullptr);
  }
};

pid_t fork_exec(const ExecArgs& ex, int out_fd, int err_fd) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    // If the parent died before prctl took effect, the child has already been reparented and the
    // death signal would never come, so it ends at once with 126.
    if (::getppid() != parent) ::_exit(126);
    // dup2 clears close-on-exec on the new descriptor, so fds 0 and 1 survive execve while the
    // original /dev/null descriptor closes.
    const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(devnull, 0);
    ::dup2(out_fd >= 0 ? out_fd : devnull, 1);
    // With no err_fd, the child keeps the parent's standard error.
    if (err_fd >= 0) ::dup2(err_fd, 2);
    ::execve(ex.program.c_str(), ex.argv.data(), ex.envp.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

bool register_child_role(const char* name, ChildRole role) {
  // A second registration under the same name replaces the first. It returns true only so the
  // macro can use the call to initialise a static bool.
  roles()[name] = role;
  return true;
}

std::vector<std::string> child_role_argv(std::string_view name, const std::vector<std::string>& args) {
  // For example, name "slow_writer" and args {"/tmp/x"} give {exe, "--fh-child-role=slow_writer",
  // "/tmp/x"}.
  std::vector<std::string> argv{self_exe(), std::string(kRoleFlag) + std::string(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int run_child_role_if_asked(int argc, char** argv) {
  // -1 tells main that this is an ordinary test run.
  if (argc < 2 || !std::string_view(argv[1]).starts_with(kRoleFlag)) return -1;
  const std::string name(std::string_view(argv[1]).substr(kRoleFlag.size()));
  const auto it = roles().find(name);
  if (it == roles().end()) {
    std::fprintf(stderr, "no child role %s\n", name.c_str());
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  ::testing::RegisterTest("ChildRole", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                          [role = it->second, args]() -> ::testing::Test* { return new RoleTest(role, args); });
  ::testing::GTEST_FLAG(filter) = "ChildRole." + name;
  // googletest sees only argv[0], so the role flag and the role's arguments are never parsed as
  // googletest flags. The filter set above leaves the one registered test as the only one to run.
  int one = 1;
  ::testing::InitGoogleTest(&one, argv);
  return RUN_ALL_TESTS();
}

// The moved-from object gets -1, so its destructor does not kill the child.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}

ChildProcess::~ChildProcess() {
  // pid_ is above zero only until a wait, so a child that was already reaped is never signalled
  // again.
  if (pid_ > 0) kill_and_wait(SIGKILL);
}

int ChildProcess::wait() {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  // Cleared even when waitpid fails, so the destructor does not try again.
  pid_ = -1;
  return r < 0 ? -1 : status;
}

int ChildProcess::kill_and_wait(int sig) {
  ::kill(pid_, sig);
  return wait();
}

ChildProcess start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const ExecArgs ex(argv, env);
  return ChildProcess(fork_exec(ex, -1, -1));
}

bool Finished::passed() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

Finished run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const ExecArgs ex(argv, env);
  int fds[2];
  // O_CLOEXEC keeps the pipe out of other processes. In the child, dup2 onto fds 1 and 2 gives it
  // its own copies without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  UniqueFd read_end(fds[0]);
  ChildProcess child = [&] {
    // The parent's write end closes when the lambda returns, so read returns 0 once the child and
    // everything it started have closed their copies.
    UniqueFd write_end(fds[1]);
    return ChildProcess(fork_exec(ex, write_end.get(), write_end.get()));
  }();
  Finished out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.output.append(buf, static_cast<std::size_t>(n));
  }
  // Reaped only after the output reaches EOF, so a child that fills the pipe cannot block waiting
  // for a reader.
  out.status = child.wait();
  return out;
}

}  // namespace fh::testing
