// A child process on three pipes: exit statuses, reaping in the background
// when nobody waits, and both ways of watching for the exit.
#include "library/piped_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

// GCC 12 misreads the coroutine frame's own allocator pair in exchange() below.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace fh::library {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// SIGPIPE is ignored for the whole process during static initialization, before any test runs. A
// write to a pipe whose reader has exited then fails with an error code instead of ending the test
// binary.
const bool kIgnoreSigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// Builds a request that runs the script through /bin/sh -c, with argv[0] "sh". poll chooses the
// polling way of watching for the exit; the suite below names the other way Pidfd.
SpawnRequest shell(std::string script, bool poll) {
  SpawnRequest r;
  r.program = "/bin/sh";
  r.argv = {"sh", "-c", std::move(script)};
  r.poll_for_exit = poll;
  return r;
}

// Starts the task on a strand of the worker pool and blocks the calling thread on the future. It
// returns the task's value, or rethrows the exception that ended it.
template <class T>
T run(rt::Task<T> task) {
  return asio::co_spawn(asio::make_strand(rt::workers()), std::move(task), asio::use_future).get();
}

// status keeps -1 and wait_error carries text when spawning or waiting fails. Otherwise status is
// the raw wait status, decoded by the test with the W* macros.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
  std::string wait_error;
};

// Feeds `input`, reads both outputs to their end, waits; one after the other
// (fine for the small amounts here).
rt::Task<Outcome> exchange(SpawnRequest request, std::string input) {
  auto ex = co_await asio::this_coro::executor;
  auto child = PipedChild::spawn(ex, request);
  Outcome o;
  if (!child) {
    // spawn fails with an errno value, turned into text here so a failing assertion can show it.
    o.wait_error = "spawn: " + std::to_string(child.error());
    co_return o;
  }
  error_code ec;
  co_await asio::async_write(child->stdin_pipe(), asio::buffer(input), asio::redirect_error(asio::use_awaitable, ec));
  // Closing stdin sends end of file, which tr and cat need before they finish and close their
  // outputs. Without it the reads below would wait forever.
  child->stdin_pipe().close();
  // Reading into a dynamic buffer continues until end of file. The end-of-file error is absorbed
  // by redirect_error, so ec is not used afterwards.
  co_await asio::async_read(child->stdout_pipe(), asio::dynamic_buffer(o.out),
                            asio::redirect_error(asio::use_awaitable, ec));
  co_await asio::async_read(child->stderr_pipe(), asio::dynamic_buffer(o.err),
                            asio::redirect_error(asio::use_awaitable, ec));
  auto status = co_await child->wait();
  if (status) {
    o.status = *status;
  } else {
    o.wait_error = status.error().message();
  }
  co_return o;
}

// Looks for the process in /proc. An exited but unreaped child keeps its entry there, so gone also
// means it was reaped.
bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Polls every 10 ms until the deadline, then checks once more, so a process that disappears right
// at the deadline still counts.
bool gone_within_seconds(pid_t pid, int seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!gone(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return gone(pid);
}

class PipedChildTest : public ::testing::TestWithParam<bool> {};  // poll_for_exit

TEST_P(PipedChildTest, ExitStatusesAndStreams) {
  struct Case {
    std::string script;
    std::string out, err;
    bool exited;
    int code;  // exit code, or the signal
  } cases[] = {
      {"tr a-z A-Z", "HELLO", "", true, 0},
      {"cat >/dev/null; echo bad >&2; exit 7", "", "bad\n", true, 7},
      {"cat >/dev/null; kill -TERM $$", "", "", false, SIGTERM},
  };
  for (const auto& c : cases) {
    // Each script gets the same "hello" on stdin. The first uppercases it; the others discard it
    // before writing to stderr, exiting or signalling themselves.
    auto o = run(exchange(shell(c.script, GetParam()), "hello"));
    ASSERT_EQ(o.wait_error, "") << c.script;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    if (c.exited) {
      EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == c.code) << c.script;
    } else {
      // The third script kills its own shell with SIGTERM, so the status reports a signal instead
      // of an exit code.
      EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.code) << c.script;
    }
  }
}

TEST_P(PipedChildTest, DroppedChildIsReapedWhenItExitsAndNeverKilled) {
  auto marker = std::filesystem::temp_directory_path() / ("fh-piped-" + std::to_string(::getpid()));
  std::filesystem::remove(marker);
  // The coroutine returns as soon as the child is spawned. The PipedChild is therefore destroyed
  // while the shell is still sleeping.
  pid_t pid = run([&]() -> rt::Task<pid_t> {
    auto ex = co_await asio::this_coro::executor;
    auto child = PipedChild::spawn(ex, shell("sleep 0.3; touch '" + marker.string() + "'", GetParam()));
    co_return child ? child->pid() : -1;
  }());
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(gone(pid));                    // still running: the owner's end did not stop it
  EXPECT_TRUE(gone_within_seconds(pid, 10));  // and once it exits, nothing is left
  // The marker exists only if the script reached its end, so the dropped owner did not kill it.
  EXPECT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);
}

TEST_P(PipedChildTest, ReapedElsewhereIsAWaitError) {
  auto o = run([&]() -> rt::Task<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto child = PipedChild::spawn(ex, shell("exit 0", GetParam()));
    int status;
    ::waitpid(child->pid(), &status, 0);
    auto r = co_await child->wait();
    co_return r ? std::string("reaped") : r.error().message();
  }());
  EXPECT_EQ(o, "No child processes");
}

// Every TEST_P above runs twice, once per exit-watch mode, with the suffix chosen by the lambda.
INSTANTIATE_TEST_SUITE_P(ExitWatch, PipedChildTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Poll" : "Pidfd"; });

TEST(PipedChildSpawn, FailuresAreErrnoAndStartNothing) {
  SpawnRequest missing_dir = shell("true", false);
  missing_dir.cwd = "/nonexistent/folder";
  SpawnRequest missing_program = shell("true", false);
  missing_program.program = "/nonexistent/program";
  // A missing working directory and a missing program are both reported by spawn itself as ENOENT,
  // not as an exit status of a started child.
  for (const auto& [request, err] : {std::pair{missing_dir, ENOENT}, std::pair{missing_program, ENOENT}}) {
    int result = run([&]() -> rt::Task<int> {
      auto ex = co_await asio::this_coro::executor;
      auto child = PipedChild::spawn(ex, request);
      co_return child ? 0 : child.error();
    }());
    EXPECT_EQ(result, err);
  }
}

TEST(PipedChildSpawn, WorksWithTheAppsOwnStandardInputClosed) {
  // With fd 0 free, the first new pipe takes it; the child must still get
  // its own standard input.
  int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ::close(0);
  auto o = run(exchange(shell("cat", false), "through"));
  ::dup2(saved, 0);
  ::close(saved);
  // The child's stdin was the pipe fed with "through", even though that pipe may have landed on fd
  // 0 in this process.
  EXPECT_EQ(o.out, "through");
}

}  // namespace
}  // namespace fh::library
