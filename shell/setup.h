// The setup hook: opened paths, AppState, the local server, the window "main".
#pragma once

#include <optional>
#include <string>

#include "platform/app.h"

namespace fh::shell {

// Runs once on the main thread after the event loop has started. Launch
// failures end in the error page and success; the error of a window that
// could not be built is returned.
std::optional<std::string> shell_setup(const platform::AppHandle& app);

}  // namespace fh::shell
