// The setup hook: opened paths, AppState, the local server, the window "main".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "shell/server_command.h"
#include "shell/server_launch.h"

namespace fh::shell {

// What setup reads from the process; `current()` is the real one.
struct SetupEnvironment {
  // The command line, program name first.
  std::function<std::vector<std::string>()> arguments;
  LaunchEnvironment launch;
  std::chrono::steady_clock::duration ready_timeout = kReadyTimeout;

  static SetupEnvironment current();
};

// Runs once on the main thread after the event loop has started, before any
// window exists: registers AppState with the opened paths, launches the
// server (blocking up to 30 seconds for its port) and opens the window
// "main" on its pages. A launch failure is written to standard error and
// shown on the error page, and setup succeeds. The error of a window that
// could not be built is returned, after a server already started has been
// stopped (the app ends on that error).
std::optional<std::string> shell_setup(const platform::AppHandle& app);
std::optional<std::string> shell_setup_with(const platform::AppHandle& app, const SetupEnvironment& env);

}  // namespace fh::shell
