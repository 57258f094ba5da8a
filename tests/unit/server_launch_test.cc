// Starting the local server: taking its port, failures, and stopping and reaping it.
#include "shell/server_launch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/unit/support/scratch_dir.h"

namespace fh::shell {
namespace {

using namespace std::chrono_literals;

// A stand-in server: a shell script run as the packaged program.
LaunchCommand script_server(const testing::ScratchDir& dir, const std::string& body) {
  LaunchCommand cmd;
  // write returns the path of the written script, which becomes the program to spawn.
  cmd.program = dir.write("bin/fernhollow-server", "#!/bin/sh\n" + body, true);
  cmd.env = {{"PORT", "0"}, {"FERNHOLLOW_EMBEDDED", "1"}, {"FERNHOLLOW_HOST", "127.0.0.1"}};
  return cmd;
}

// A minimal base environment, so the server sees nothing from the test process but PATH.
std::vector<std::string> base_env() { return {"PATH=/usr/bin:/bin"}; }

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (briefly) for the pid the script wrote, then tells whether that
// process still exists in any form (running or an unreaped zombie).
pid_t written_pid(const std::string& file) {
  // Polls up to 500 times at 10ms, about five seconds in all. It waits for the trailing newline so
  // that a half-written pid is never parsed, and returns -1 if none arrives.
  for (int i = 0; i < 500; ++i) {
    std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}
// Signal 0 sends nothing and only checks that the pid exists. A zombie still counts, so false
// means the process was also reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

int open_fd_count() {
  // The count also includes ".", ".." and the descriptor opendir holds, but every caller only
  // compares it with an earlier count.
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// The reader thread closes its pipe end on its own time; wait for it.
bool fd_count_returns_to(int expected) {
  // Uses the same five-second polling as written_pid. A count that never returns to its old value
  // means a pipe end was leaked.
  for (int i = 0; i < 500; ++i) {
    if (open_fd_count() == expected) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(LaunchServer, TakesThePortAndStoresTheServer) {
  testing::ScratchDir dir;
  std::string seen = dir / "seen";
  // The script records its environment, its argument count and its first argument. It prints one
  // ordinary line before the ready line, then execs sleep so that the recorded pid stays alive.
  auto cmd = script_server(dir, "echo \"$PORT $FERNHOLLOW_EMBEDDED $FERNHOLLOW_HOST $KEEP $# $1\" > " + seen +
                                    "\necho 'booting'\necho '{\"ready\":true,\"port\":5173}'\nexec sleep 1000\n");
  cmd.args = {"first"};
  ServerState state;
  // The base PORT=9999 is replaced by the command's PORT=0 while KEEP passes through untouched.
  // The one-hour wait only bounds the test, because the ready line ends it.
  auto port = launch_server(cmd, cmd.environment({"PATH=/usr/bin:/bin", "KEEP=kept", "PORT=9999"}), state, 1h);
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_EQ(*port, 5173);
  EXPECT_EQ(read_file(seen), "0 1 127.0.0.1 kept 1 first\n");
  {
    std::lock_guard lock(state.mu);
    ASSERT_TRUE(state.child.has_value());
    EXPECT_GT(state.child->pid, 0);
    EXPECT_FALSE(state.child->stdout_fd) << "the stdout end belongs to the reader thread";
  }
  pid_t pid = state.child->pid;
  stop_server(state);
  // stop_server both kills and reaps the server, so not even a zombie remains afterwards.
  EXPECT_FALSE(process_exists(pid));
}

TEST(LaunchServer, OutputEndingFirstFailsAtOnceAndTheServerIsStopped) {
  // Each server ends its output without a ready line; the wait is an hour,
  // so a wait that does not end at once shows up as a hanging test.
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"exits", "echo $$ > PIDFILE\necho 'no port for you'\nexit 3\n"},
      {"closes its output and lingers", "echo $$ > PIDFILE\nexec >&-\nexec sleep 1000\n"},
      {"writes invalid UTF-8 and lingers",
       "echo $$ > PIDFILE\nprintf 'bad \\377\\n{\"ready\":true,\"port\":1}\\n'\nexec sleep 1000\n"},
  };
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    std::string body = c.body;
    // 7 is the length of "PIDFILE", which is replaced by the scratch path of the pid file.
    body.replace(body.find("PIDFILE"), 7, dir / "pid");
    auto cmd = script_server(dir, body);
    int fds_before = open_fd_count();
    ServerState state;
    auto port = launch_server(cmd, cmd.environment(base_env()), state, 1h);
    ASSERT_FALSE(port.has_value()) << c.what;
    // Exiting, closing stdout, and invalid UTF-8 all give the same message as a timeout. With
    // invalid UTF-8 the ready line that follows is never read.
    EXPECT_EQ(port.error(), "the server never reported a port") << c.what;
    // On failure launch_server must not leave a child in the state, or a later stop would act on a
    // dead server.
    EXPECT_FALSE(state.child.has_value()) << c.what;
    pid_t pid = written_pid(dir / "pid");
    ASSERT_GT(pid, 0) << c.what;
    EXPECT_FALSE(process_exists(pid)) << c.what << ": the server was left behind";
    EXPECT_TRUE(fd_count_returns_to(fds_before)) << c.what << ": a pipe end leaked";
  }
}

TEST(LaunchServer, ServerStartsWithSigpipeAtItsDefault) {
  testing::ScratchDir dir;
  auto cmd =
      script_server(dir, "grep SigIgn /proc/$$/status > " + dir / "sigign" + "\necho '[true,1]'\nexec sleep 1000\n");
  // An ignored signal stays ignored across exec. launch_server must therefore reset SIGPIPE for
  // the child even while the parent ignores it.
  auto old = std::signal(SIGPIPE, SIG_IGN);  // as the app has it
  ServerState state;
  auto port = launch_server(cmd, cmd.environment(base_env()), state, 1h);
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(port.has_value()) << port.error();
  stop_server(state);
  std::string line = read_file(dir / "sigign");
  // The line must start with "SigIgn:". substr(7) skips that label, and stoull skips the
  // whitespace before the hex mask.
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
  // Signal number n sits at bit n-1 of the mask; a clear bit means the server does not ignore
  // SIGPIPE.
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(LaunchServer, NoPortInTimeKillsAndReapsTheServer) {
  testing::ScratchDir dir;
  auto cmd = script_server(dir, "echo $$ > " + dir / "pid" + "\nexec sleep 1000\n");
  int fds_before = open_fd_count();
  ServerState state;
  // The script never prints, so the 200ms wait runs out and launch_server has to kill and reap the
  // server itself.
  auto port = launch_server(cmd, cmd.environment(base_env()), state, 200ms);
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error(), "the server never reported a port");
  EXPECT_FALSE(state.child.has_value());
  pid_t pid = written_pid(dir / "pid");
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(process_exists(pid)) << "the late server was left running";
  EXPECT_TRUE(fd_count_returns_to(fds_before));
}

TEST(LaunchServer, SpawnFailures) {
  testing::ScratchDir dir;
  dir.mkdirs("folder/fernhollow-server");
  // Written without the executable bit, so running it fails with EACCES.
  dir.write("plain/fernhollow-server", "#!/bin/sh\necho '[true,1]'\n", false);
  struct Case {
    const char* what;
    std::string program;
    std::string expected;
  };
  // A spawn error is reported as "spawn failed: " plus the system message and its errno in
  // parentheses. A folder also gives EACCES.
  const Case cases[] = {
      {"missing program", dir / "missing/deno", "spawn failed: No such file or directory (os error 2)"},
      {"a folder", dir / "folder/fernhollow-server", "spawn failed: Permission denied (os error 13)"},
      {"not executable", dir / "plain/fernhollow-server", "spawn failed: Permission denied (os error 13)"},
      {"bare name not on the search path", "fernhollow-no-such-program",
       "spawn failed: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    LaunchCommand cmd;
    cmd.program = c.program;
    int fds_before = open_fd_count();
    ServerState state;
    auto port = launch_server(cmd, base_env(), state, 1h);
    ASSERT_FALSE(port.has_value()) << c.what;
    EXPECT_EQ(port.error(), c.expected) << c.what;
    // The count is compared at once, with no polling. A failed spawn has no reader thread, so
    // every pipe end must already be closed.
    EXPECT_EQ(open_fd_count(), fds_before) << c.what;
  }
}

TEST(LaunchServer, BareDenoIsFoundThroughTheSearchPath) {
  testing::ScratchDir dir;
  dir.write("dev/deno.json", "{}");
  dir.write("dev/packages/site/main.tsx", "");
  dir.write("path-bin/deno", "#!/bin/sh\necho \"$*\" > " + dir / "args" + "\necho '[true,4242]'\nexec sleep 1000\n",
            true);
  LaunchEnvironment env;
  env.dev_root = dir / "dev";
  // With no HOME and no DENO_PATH, server_command falls back to the bare name. This PATH, passed
  // through the command's environment, is the only place that name can be found.
  env.environ = {"PATH=" + dir / "path-bin"};  // no HOME
  auto cmd = server_command(env);
  ASSERT_TRUE(cmd.has_value());
  ASSERT_EQ(cmd->program, "deno");
  ServerState state;
  auto port = launch_server(*cmd, cmd->environment(env.environ), state, 1h);
  ASSERT_TRUE(port.has_value()) << port.error();
  EXPECT_EQ(*port, 4242);
  EXPECT_EQ(read_file(dir / "args"),
            "run --allow-net --allow-read --allow-env --allow-write " + dir / "dev/packages/site/main.tsx" + "\n");
  stop_server(state);
}

}  // namespace
}  // namespace fh::shell
