// The shell's set-up: the server's page after its ready line, or the error page.
#include "shell/setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "library/app_state.h"
#include "platform/headless/headless.h"
#include "shell/main_window.h"
#include "shell/run.h"
#include "shell/server_state.h"
#include "tests/unit/support/scratch_dir.h"

namespace fh::shell {
namespace {

using namespace std::chrono_literals;
namespace headless = platform::headless;

// Sends standard error to a file while alive; text() is what was written.
class StderrCapture {
 public:
  // Flushes first so text buffered before the capture still goes to the real standard error, then
  // keeps a copy of descriptor 2 for restore(); the file is truncated, so each capture starts
  // empty.
  explicit StderrCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Restores on destruction too, so standard error comes back even when an ASSERT ends the test
  // before text() is called.
  ~StderrCapture() { restore(); }
  // Restores before reading, so everything written is in the file and later output goes back to
  // the real stream; a second call just reads the file again.
  std::string text() {
    restore();
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // Setting saved_ to -1 makes this run once; the flush moves stdio's buffer into the file before
  // descriptor 2 is switched back.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::string file_;
  // -1 while nothing is saved.
  int saved_ = -1;
};

// The application as run() assembles it, on the headless backend, with
// setup reading `env` instead of the process.
struct Started {
  // Optional because the TestApp comes out of build() and is moved in afterwards.
  std::optional<headless::TestApp> app;
  // nullopt when setup succeeded, otherwise its error text.
  std::optional<std::string> setup_error;
};
// With occupy_main, a window labelled "main" exists before setup runs, so setup's own main window
// cannot be created.
Started start(const SetupEnvironment& env, bool occupy_main = false) {
  platform::AppBuilder builder;
  builder.manage(std::make_shared<ServerState>());
  // `env` is captured by value, so the lambda stays valid after start() returns.
  builder.setup([env](const platform::AppHandle& app) { return shell_setup_with(app, env); });
  builder.on_window_event(handle_window_event);
  auto app = headless::TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
  EXPECT_TRUE(app.has_value());
  Started s;
  s.app.emplace(std::move(*app));
  if (occupy_main) {
    platform::WindowConfig other;
    other.label = "main";
    other.url = "about:blank";
    EXPECT_TRUE(s.app->create_window(other).has_value());
  }
  s.setup_error = s.app->setup();
  return s;
}

// The executable sits in dir/app, so the sidecar setup looks for beside it is
// dir/app/fernhollow-server. The hour-long timeout means only a ready line or the server's exit
// ends the wait, unless a case lowers it.
SetupEnvironment environment(const testing::ScratchDir& dir, std::vector<std::string> args) {
  SetupEnvironment env;
  env.arguments = [args] { return args; };
  env.launch.executable = dir / "app/fernhollow";
  env.launch.working_dir = dir.path();
  env.launch.environ = {"PATH=/usr/bin:/bin"};
  env.launch.dev_root = dir / "dev";
  env.ready_timeout = 1h;
  return env;
}

// Copies the list under its mutex; a missing AppState yields a marker entry, so the comparison
// fails with a readable value.
std::vector<std::string> opened_paths(const platform::AppHandle& app) {
  auto state = app.state().try_get<library::AppState>();
  if (!state) return {"<AppState not registered>"};
  std::lock_guard lock(state->opened_paths_mu);
  return state->opened_paths;
}

// The script prints the ready line with port 4321, then execs sleep. Of the arguments, the flag
// and the missing file are dropped, while a.md is kept both times it appears.
TEST(ShellSetup, ServerPagesAfterTheReadyLine) {
  testing::ScratchDir dir;
  dir.write("a.md", "# A");
  dir.write("app/fernhollow-server", "#!/bin/sh\necho '[true,4321]'\nexec sleep 1000\n", true);
  auto env = environment(dir, {"fernhollow", "--flag", dir / "a.md", dir / "missing.md", dir / "a.md"});

  Started s = start(env);
  ASSERT_EQ(s.setup_error, std::nullopt);
  EXPECT_EQ(opened_paths(s.app->handle()), (std::vector<std::string>{dir / "a.md", dir / "a.md"}));
  auto window = s.app->window_config("main");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->url, "http://127.0.0.1:4321/app");
  EXPECT_EQ(window->title, "fernhollow");
  EXPECT_EQ(window->width, 1100);
  EXPECT_EQ(window->height, 760);
  EXPECT_EQ(window->min_size, (std::pair{720.0, 480.0}));

  auto server = s.app->handle().state().get<ServerState>();
  pid_t pid;
  {
    std::lock_guard lock(server->mu);
    ASSERT_TRUE(server->child.has_value());
    pid = server->child->pid;
  }
  s.app->destroy_window("main");  // the window-destroyed hook stops the server
  EXPECT_FALSE(server->child.has_value());
  // kill(pid, 0) fails only once the child has been reaped.
  EXPECT_NE(::kill(pid, 0), 0) << "the server is still there";
}

// Every case must still let setup succeed: the message goes to standard error with the
// "[fernhollow] " prefix and into the error page's URL, the window is 680 by 420, and no child is
// stored.
TEST(ShellSetup, LaunchFailureShowsTheErrorPageAndSucceeds) {
  testing::ScratchDir dir;
  dir.mkdirs("empty-root");
  struct Case {
    const char* what;
    std::function<void(SetupEnvironment&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"no server anywhere",
       [&](SetupEnvironment& env) { env.launch.environ.push_back("FERNHOLLOW_ROOT=" + dir / "empty-root"); },
       "no sidecar next to the executable and no source at " + dir / "empty-root/packages/site/main.tsx"},
      {"server exits without a ready line",
       [&](SetupEnvironment&) { dir.write("app/fernhollow-server", "#!/bin/sh\necho nope\n", true); },
       "the server never reported a port"},
      {"no port in time",
       [&](SetupEnvironment& env) {
         // sleep never prints, and the 100 ms timeout ends the wait.
         dir.write("app/fernhollow-server", "#!/bin/sh\nexec sleep 1000\n", true);
         env.ready_timeout = 100ms;
       },
       "the server never reported a port"},
      {"server cannot be started",
       [&](SetupEnvironment&) { dir.write("app/fernhollow-server", "not a program", false); },
       "spawn failed: Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    // A folder as the only argument is still recorded as an opened path.
    auto env = environment(dir, {"fernhollow", dir.path()});
    c.arrange(env);
    // Made per iteration, so each case's text is captured in a freshly truncated file.
    StderrCapture err(dir / "stderr");
    Started s = start(env);
    std::string text = err.text();
    ASSERT_EQ(s.setup_error, std::nullopt) << c.what;
    EXPECT_NE(text.find("[fernhollow] " + c.message + "\n"), std::string::npos) << c.what << ": " << text;
    auto window = s.app->window_config("main");
    ASSERT_TRUE(window.has_value()) << c.what;
    EXPECT_EQ(window->url, error_page_url(c.message)) << c.what;
    EXPECT_EQ(window->width, 680) << c.what;
    EXPECT_EQ(window->height, 420) << c.what;
    EXPECT_FALSE(window->min_size.has_value()) << c.what;
    EXPECT_EQ(opened_paths(s.app->handle()), std::vector<std::string>{dir.path()}) << c.what;
    EXPECT_FALSE(s.app->handle().state().get<ServerState>()->child.has_value()) << c.what;
  }
}

// With no sidecar and FERNHOLLOW_ROOT pointing nowhere, setup takes the error-page path; creating
// that page's "main" window then fails, and the standard-error line must already have been
// written.
TEST(ShellSetup, AWindowThatCannotBeBuiltFailsSetupAfterTheStderrLine) {
  testing::ScratchDir dir;
  auto env = environment(dir, {"fernhollow"});
  env.launch.environ.push_back("FERNHOLLOW_ROOT=" + dir / "nowhere");
  StderrCapture err(dir / "stderr");
  Started s = start(env, /*occupy_main=*/true);
  std::string text = err.text();
  ASSERT_TRUE(s.setup_error.has_value());
  EXPECT_NE(s.setup_error->find("main"), std::string::npos) << *s.setup_error;
  EXPECT_NE(text.find("[fernhollow] no sidecar next to the executable and no source at "), std::string::npos) << text;
}

// The app ends on a setup error: a server it already started must not be
// left behind.
TEST(ShellSetup, AWindowThatCannotBeBuiltAfterTheLaunchStopsTheServer) {
  testing::ScratchDir dir;
  // The script writes its own PID to "$0.pid". exec keeps that PID for sleep, so the file names
  // the running server.
  dir.write("app/fernhollow-server", "#!/bin/sh\necho \"$$\" > \"$0.pid\"\necho '[true,4321]'\nexec sleep 1000\n",
            true);
  auto env = environment(dir, {"fernhollow"});
  Started s = start(env, /*occupy_main=*/true);
  ASSERT_TRUE(s.setup_error.has_value());
  EXPECT_FALSE(s.app->handle().state().get<ServerState>()->child.has_value());
  std::ifstream pid_file(dir / "app/fernhollow-server.pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  // The server must be both killed and reaped, or kill(pid, 0) would still succeed.
  EXPECT_NE(::kill(pid, 0), 0) << "the server is still there (or unreaped)";
}

}  // namespace
}  // namespace fh::shell
