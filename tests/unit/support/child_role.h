// Child roles: the parts of a test that must run in a process of their own
// (a writer killed at a random point, code run under lowered limits in a user
// namespace). A role is no test: test discovery never lists it, so it never
// shows as a skipped test. A parent test starts this same binary as
//
//   <exe> --fh-child-role=<name> [args...]       (child_role_argv builds it)
//
// and the binary's main (test_main.cc) then runs only that role, as the one
// test "ChildRole.<name>": assertions work in it, and the exit status is 0
// exactly when it passed (a GTEST_SKIP in it prints "[  SKIPPED ]").
//
//   FH_CHILD_ROLE(slow_writer) {            // args: what the parent passed
//     for (;;) write_one(args.at(0));
//   }
//   TEST(Writer, KilledAnywhere) {
//     auto child = start_child(child_role_argv("slow_writer", {dir.path()}));
//     ...; child.kill_and_wait();
//   }
//
// Not thread-safe to register from threads (roles register at static
// initialisation); start_child and run_child may be called from any thread,
// but a child started with die_with_parent ends when that thread ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace fh::testing {

using ChildRole = void (*)(const std::vector<std::string>& args);

// Registers `role` under `name` (FH_CHILD_ROLE does this); true.
bool register_child_role(const char* name, ChildRole role);

// {this executable, "--fh-child-role=<name>", args...}
std::vector<std::string> child_role_argv(std::string_view name, const std::vector<std::string>& args = {});

// When argv asks for a child role, runs it and returns the exit status to end
// with; otherwise returns -1. Called by main before anything else.
int run_child_role_if_asked(int argc, char** argv);

// A started child process, killed (SIGKILL) and reaped when the owner goes
// while it still runs. Move-only.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Waits for the end; the raw wait status (WIFSIGNALED and friends), -1 on error.
  int wait();
  // Sends `sig`, then waits; the raw wait status.
  int kill_and_wait(int sig = 9);

 private:
  pid_t pid_;
};

// Starts `argv` with this process's environment plus `env` ("NAME=value"
// entries), standard input and output on /dev/null, standard error inherited,
// and SIGKILL sent to it should the starting thread end first. Throws
// std::system_error when it cannot fork.
ChildProcess start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs `argv` (environment as start_child) to its end, standard output and
// error captured together.
struct Finished {
  int status = -1;  // raw wait status
  std::string output;
  bool passed() const;  // ended by itself with status 0
};
Finished run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace fh::testing

#define FH_CHILD_ROLE(name)                                               \
  static void fh_child_role_##name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool fh_child_role_registered_##name =    \
      ::fh::testing::register_child_role(#name, &fh_child_role_##name);   \
  static void fh_child_role_##name([[maybe_unused]] const std::vector<std::string>& args)
