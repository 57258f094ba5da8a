// Children that get nothing of ours but their standard streams, and that do
// not outlive us: descriptors, signal state, the death signal.
#include "platform/base/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/unique_fd.h"

namespace fh {
namespace {

using namespace std::chrono_literals;

struct Ran {
  std::string out;
  int status = -1;
};

// Runs `argv` to its end with standard output on a pipe; everything else
// as `options` says.
Ran run(ProcessOptions options) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  options.stdio[1] = write_end.get();
  auto pid = spawn_process(options);
  EXPECT_TRUE(pid.has_value()) << (pid ? 0 : pid.error());
  write_end.reset();
  Ran ran;
  char buf[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) ran.out.append(buf, static_cast<std::size_t>(n));
  if (pid) ::waitpid(*pid, &ran.status, 0);
  return ran;
}

ProcessOptions shell(std::string script) {
  ProcessOptions options;
  options.programs = {"/bin/sh"};
  options.argv = {"sh", "-c", std::move(script)};
  return options;
}

bool alive(pid_t pid) {
  // A zombie counts as gone: it has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Spawn, TheChildHasItsStandardStreamsAndNoOtherDescriptorOfOurs) {
  // One descriptor that would survive exec (as a library's /dev/urandom
  // does), one that would not, and one above them all.
  UniqueFd inheritable(::open("/dev/urandom", O_RDONLY));
  UniqueFd cloexec(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd high(::fcntl(inheritable.get(), F_DUPFD, 900));
  ASSERT_TRUE(inheritable && cloexec && high);
  // The shell lists its own descriptors through a child of its own (ls),
  // so the listing's descriptor is not among them.
  Ran ran = run(shell("ls /proc/$$/fd"));
  EXPECT_EQ(ran.out, "0\n1\n2\n");
  EXPECT_EQ(ran.status, 0);
}

TEST(Spawn, StandardStreamsMayBeAnyDescriptorsEvenTheLowOnes) {
  // stdout and stderr both on the one pipe given as fd 1's copy; stdin from
  // a descriptor that is itself 0 after a shuffle.
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd in_read(fds[0]), in_write(fds[1]);
  ASSERT_EQ(::write(in_write.get(), "in\n", 3), 3);
  in_write.reset();
  int saved_stdin = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(in_read.get(), 0), 0);
  ProcessOptions options = shell("read line; echo \"$line\"; echo err >&2");
  options.stdio[0] = 0;
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  UniqueFd out_read(out[0]), out_write(out[1]);
  options.stdio[1] = out_write.get();
  options.stdio[2] = out_write.get();
  auto pid = spawn_process(options);
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ASSERT_TRUE(pid.has_value());
  out_write.reset();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(out_read.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(*pid, &status, 0);
  EXPECT_EQ(got, "in\nerr\n");
}

// The signal state the child starts with: nothing blocked, SIGPIPE and
// every handled signal at the default, other ignored signals still ignored.
TEST(Spawn, SignalStateAtStart) {
  struct sigaction handled {
  }, ignored{}, old_usr1{}, old_hup{}, old_pipe{};
  handled.sa_handler = [](int) {};
  ignored.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &handled, &old_usr1);
  ::sigaction(SIGHUP, &ignored, &old_hup);
  ::sigaction(SIGPIPE, &ignored, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  ProcessOptions options;
  options.programs = {"/bin/cat"};
  options.argv = {"cat", "/proc/self/status"};
  Ran ran = run(options);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);

  auto field = [&](const std::string& name) -> std::uint64_t {
    auto at = ran.out.find("\n" + name + ":\t");
    if (at == std::string::npos) return ~std::uint64_t{0};
    return std::strtoull(ran.out.c_str() + at + name.size() + 3, nullptr, 16);
  };
  EXPECT_EQ(field("SigBlk"), 0u) << ran.out;
  EXPECT_EQ(field("SigIgn"), std::uint64_t{1} << (SIGHUP - 1)) << ran.out;  // SIGPIPE back at its default
  EXPECT_EQ(field("SigCgt"), 0u) << ran.out;
}

// The death signal is tied to the thread that started the child: a child
// asked for by a thread that ends at once must live on all the same.
TEST(Spawn, AChildOutlivesTheThreadThatAskedForIt) {
  pid_t pid = -1;
  std::thread([&] {
    ProcessOptions options;
    options.programs = {"/bin/sleep"};
    options.argv = {"sleep", "30"};
    auto spawned = spawn_process(options);
    ASSERT_TRUE(spawned.has_value());
    pid = *spawned;
  }).join();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(alive(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// A process that is killed takes its children along, even one that ignores
// SIGTERM and never looks at its parent.
TEST(Spawn, AChildDiesWithItsParentProcess) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ProcessOptions options = shell("trap '' TERM; exec sleep 30");
    auto spawned = spawn_process(options);
    pid_t child = spawned ? *spawned : -1;
    (void)!::write(write_end.get(), &child, sizeof child);
    ::pause();
    ::_exit(0);
  }
  write_end.reset();
  pid_t child = -1;
  ASSERT_EQ(::read(read_end.get(), &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(alive(child));
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(ends_within(child, 2000ms)) << "the child outlived its parent";
  if (alive(child)) ::kill(child, SIGKILL);
}

TEST(Spawn, FailuresComeBackAsErrnoAndLeaveNothingRunning) {
  struct Case {
    std::vector<std::string> programs;
    std::optional<std::string> cwd;
    int err;
  };
  const Case cases[] = {
      {{"/nonexistent/program"}, std::nullopt, ENOENT},
      {{"/etc/passwd"}, std::nullopt, EACCES},
      {{"/bin/sh"}, "/nonexistent/folder", ENOENT},
      // As execvp: a missing candidate is passed over, a denied one remembered.
      {{"/nonexistent/sh", "/bin/sh"}, std::nullopt, 0},
      {{"/etc/passwd", "/nonexistent/sh"}, std::nullopt, EACCES},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.programs = c.programs;
    options.argv = {"sh", "-c", "exit 0"};
    options.cwd = c.cwd;
    auto spawned = spawn_process(options);
    if (c.err == 0) {
      ASSERT_TRUE(spawned.has_value());
      int status = -1;
      ::waitpid(*spawned, &status, 0);
      EXPECT_EQ(status, 0);
      continue;
    }
    ASSERT_FALSE(spawned.has_value()) << c.programs[0];
    EXPECT_EQ(spawned.error(), c.err) << c.programs[0];
  }
  // Every failed child was reaped before the call returned.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, SearchPathPrograms) {
  EXPECT_EQ(search_path_programs("deno", "/a:/b/c"), (std::vector<std::string>{"/a/deno", "/b/c/deno"}));
  EXPECT_EQ(search_path_programs("deno", "/a::"), (std::vector<std::string>{"/a/deno", "./deno", "./deno"}));
  EXPECT_EQ(search_path_programs("./deno", "/a"), std::vector<std::string>{"./deno"});
}

}  // namespace
}  // namespace fh
