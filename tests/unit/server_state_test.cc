// The stored server: stopping it once, the context thread, and the window and exit hooks.
#include "shell/server_state.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>

#include "shell/run.h"

extern char** environ;

namespace fh::shell {
namespace {

// A real child that would run for a long time unless stopped.
ChildProcess spawn_sleeper() {
  ChildProcess child;
  const char* argv[] = {"sleep", "1000", nullptr};
  EXPECT_EQ(posix_spawnp(&child.pid, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return child;
}

// True while `pid` is our unreaped child (alive or zombie).
bool still_our_child(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

TEST(StopServer, KillsAndReapsTheStoredChildOnce) {
  ServerState state;
  ChildProcess child = spawn_sleeper();
  pid_t pid = child.pid;
  store_server_child(state, std::move(child));

  stop_server(state);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(still_our_child(pid)) << "the server was not reaped";

  stop_server(state);  // nothing stored: does nothing
  EXPECT_FALSE(state.child.has_value());
}

TEST(StopServer, EmptyStateIsANoOp) {
  ServerState state;
  stop_server(state);
  EXPECT_FALSE(state.child.has_value());
}

TEST(StopServer, AnAlreadyReapedChildIsNotSignalled) {
  ServerState state;
  ChildProcess child;
  child.pid = 1;  // would be fatal to signal; the known exit status must prevent it
  child.exit_status = 0;
  store_server_child(state, std::move(child));
  stop_server(state);
  EXPECT_FALSE(state.child.has_value());
}

TEST(ContextThread, AFailedBuildExitsWith101) {
  EXPECT_EXIT(build_context_on_thread([]() -> context::AppContext { throw std::runtime_error("bad constant"); }),
              testing::ExitedWithCode(101), "application context panicked during creation");
}

TEST(ContextThread, RunsTheBuildOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto ctx = build_context_on_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return context::AppContext{};
  });
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

}  // namespace
}  // namespace fh::shell

namespace fh::shell {
namespace {

struct HookFixture : testing::Test {
  void SetUp() override {
    platform::AppBuilder builder;
    builder.manage(state);
    auto built = builder.build(context::AppContext{});
    ASSERT_TRUE(built) << built.error();
    app = built->handle();
  }
  std::shared_ptr<ServerState> state = std::make_shared<ServerState>();
  platform::AppHandle app;
};

TEST_F(HookFixture, WindowDestroyedStopsTheServerAndALaterExitRequestDoesNothingMore) {
  ChildProcess child = spawn_sleeper();
  pid_t pid = child.pid;
  store_server_child(*state, std::move(child));

  // Events other than the ones the shell acts on leave the server running.
  handle_window_event(app, {"main"}, {platform::WindowEventKind::CloseRequested});
  handle_run_event(app, {platform::RunEvent::Kind::Opened, std::nullopt, {"file:///tmp/x.md"}});
  EXPECT_TRUE(state->child.has_value());
  EXPECT_TRUE(still_our_child(pid));

  handle_window_event(app, {"some-other-window"}, {platform::WindowEventKind::Destroyed});
  EXPECT_FALSE(state->child.has_value());
  EXPECT_FALSE(still_our_child(pid));

  handle_run_event(app, {platform::RunEvent::Kind::ExitRequested, 0, {}});
  EXPECT_FALSE(state->child.has_value());
}

TEST_F(HookFixture, ExitRequestedStopsTheServer) {
  ChildProcess child = spawn_sleeper();
  pid_t pid = child.pid;
  store_server_child(*state, std::move(child));
  handle_run_event(app, {platform::RunEvent::Kind::ExitRequested, 0, {}});
  EXPECT_FALSE(state->child.has_value());
  EXPECT_FALSE(still_our_child(pid));
}

}  // namespace
}  // namespace fh::shell
