// shell_setup in its order: opened paths, AppState, the server, the window.
#include "shell/setup.h"

#include <span>

#include "library/app_state.h"
#include "shell/main_window.h"
#include "shell/opened_paths.h"
#include "shell/server_state.h"
#include "shell/stderr_lines.h"

namespace fh::shell {

namespace {

std::optional<std::string> open_main_window(const platform::AppHandle& app, const platform::WindowConfig& config) {
  auto window = app.create_window(config);
  if (!window) return window.error();
  return std::nullopt;  // the window stays open under the platform's management
}

// The message goes to standard error first, so it is there even when the
// window then cannot be built.
std::optional<std::string> open_error_window(const platform::AppHandle& app, std::string_view message) {
  write_stderr_line("[fernhollow] ", message);
  return open_main_window(app, error_window_config(message));
}

}  // namespace

SetupEnvironment SetupEnvironment::current() {
  SetupEnvironment env;
  env.arguments = [] {
    auto args = process_arguments();
    return args ? std::move(*args) : std::vector<std::string>{};
  };
  env.launch = LaunchEnvironment::current();
  return env;
}

std::optional<std::string> shell_setup(const platform::AppHandle& app) {
  return shell_setup_with(app, SetupEnvironment::current());
}

std::optional<std::string> shell_setup_with(const platform::AppHandle& app, const SetupEnvironment& env) {
  std::vector<std::string> args = env.arguments ? env.arguments() : std::vector<std::string>{};
  std::span<const std::string> after_program(args);
  if (!after_program.empty()) after_program = after_program.subspan(1);
  app.state().manage(std::make_shared<library::AppState>(opened_path_arg_filter(after_program)));

  auto launched = [&]() -> platform::Result<std::uint16_t> {
    auto cmd = server_command(env.launch);
    if (!cmd) return platform::Result<std::uint16_t>(boost::system::in_place_error, cmd.error());
    return launch_server(*cmd, cmd->environment(env.launch.environ), *app.state().get<ServerState>(),
                         env.ready_timeout);
  }();

  if (!launched) return open_error_window(app, launched.error());
  auto failed = open_main_window(app, server_window_config(*launched));
  // Without its window the app ends with this error: the server must not
  // outlive it.
  if (failed) stop_server(*app.state().get<ServerState>());
  return failed;
}

}  // namespace fh::shell
