// What a platform backend (GTK, headless, later Cocoa) provides to the
// backend-independent application core. One backend library is linked into
// each program; make_backend() comes from it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"

namespace fh::platform {

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by AppBuilder::build; an error text fails the build.
  virtual std::optional<std::string> init(AppCore& core) = 0;

  // Runs the event loop on the calling thread. Calls core.run_setup() once
  // after the loop has started, core.fire_window_event() for window events
  // and core.fire_run_event() for run events; ends the process when the loop
  // ends (after the Exit run event).
  [[noreturn]] virtual void run(AppCore& core) = 0;

  // Main thread only.
  virtual Result<Window> create_window(AppCore& core, const WindowConfig& config) = 0;

  // Delivers `event` to the page listeners in window `label`. Any thread.
  virtual void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  // Asks the loop to end; any thread.
  virtual void request_exit(int code) = 0;

  // Runs `fn` on the main thread: at once when called there, otherwise as
  // soon as the loop gets to it. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // A window's title, and setting it. Main thread only; an error text when
  // no window has that label.
  virtual Result<std::string> window_title(const std::string& label) = 0;
  virtual std::optional<std::string> set_window_title(const std::string& label, const std::string& title) = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace fh::platform
