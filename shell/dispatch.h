// The command dispatcher: matches the page's call against the application's
// eighteen commands and starts each as a task.
#pragma once

#include "platform/core/app.h"

namespace fh::shell {

// Takes the call when its name is one of the eighteen commands (exact,
// case-sensitive) and returns true; otherwise leaves it untouched and
// returns false. Never waits for a command's work.
bool dispatch_command(platform::Invoke& call, const platform::AppHandle& app);

}  // namespace fh::shell
