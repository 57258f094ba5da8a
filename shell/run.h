// The spine of the process: assembles the application and runs it.
#pragma once

#include <functional>

#include "platform/core/app.h"

namespace fh::shell {

// Assembles, builds and runs the application. Never returns.
[[noreturn]] void run();

// The run-event callback: stops the server when an exit is requested.
void handle_run_event(const platform::AppHandle& app, platform::RunEvent event);

// The window-event hook: stops the server when any window is destroyed.
void handle_window_event(const platform::AppHandle& app, const platform::Window& window,
                         const platform::WindowEvent& event);

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it. Writes one line to standard error and exits with code
// 101 if the build fails (throws). `make` defaults to the compiled-in build.
context::AppContext build_context_on_thread(std::function<context::AppContext()> make = {});

}  // namespace fh::shell
