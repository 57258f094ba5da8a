// Finding the local web server: the packaged program next to the executable,
// or the server's source run by Deno.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/app.h"

namespace fh::shell {

// What the launch rules look at. `current()` reads the running process;
// tests fill one in by hand.
struct LaunchEnvironment {
  // The running executable's path; nullopt when the system does not tell.
  std::optional<std::string> executable;
  // The working directory; nullopt when it cannot be determined.
  std::optional<std::string> working_dir;
  // The process environment as "NAME=value" entries, passed on to the server.
  std::vector<std::string> environ;
  // The source checkout compiled in at build time.
  std::string dev_root;
  // The application's resource folder, given the executable's directory;
  // nullopt when there is none. Defaults to `installed_resource_dir`.
  std::function<std::optional<std::string>(const std::string& exe_dir)> resource_dir;

  // A variable of `environ`; nullopt when unset or not valid UTF-8.
  std::optional<std::string> var(std::string_view name) const;

  static LaunchEnvironment current();
};

// The resource folder of an installed layout: `<exe dir>/../lib/fernhollow`
// (written as the parent of the executable's directory joined with
// "lib/fernhollow"), when that folder exists.
std::optional<std::string> installed_resource_dir(const std::string& exe_dir);

// The command that starts the server. The program is started through the
// search path exactly when it holds no "/".
struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;
  // Added to (replacing in) the passed-on environment, in this order.
  std::vector<std::pair<std::string, std::string>> env;
  // The environment the server gets: `base` with `env` applied.
  std::vector<std::string> environment(const std::vector<std::string>& base) const;
};

inline constexpr std::string_view kPackagedServerName = "fernhollow-server";
inline constexpr std::string_view kServerScript = "packages/site/main.tsx";
inline constexpr int kRootSearchLimit = 10;

// The launch command, or the failure message
// "no sidecar next to the executable and no source at " + script path.
// Thread-safe; looks at the file system.
platform::Result<LaunchCommand> server_command(const LaunchEnvironment& env);

}  // namespace fh::shell
