// What a platform backend (GTK, headless, later Cocoa) provides to the
// backend-independent application core. One backend library is linked into
// each program; make_backend() comes from it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace fh::platform {

// A display, in physical pixels (position on the virtual screen).
struct MonitorInfo {
  std::string name;
  int width = 0, height = 0;
  int x = 0, y = 0;
  double scale_factor = 1;
};

// What the window queries of the window service read, in physical pixels.
// "inner" is the content area (the web view's window without its frame),
// "outer" the window with its frame.
struct WindowInfo {
  int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1;
  bool fullscreen = false, minimized = false, maximized = false, focused = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, enabled = true, always_on_top = false;
  std::optional<std::string> theme;    // "light" or "dark"; nullopt when unknown
  std::optional<MonitorInfo> monitor;  // the display the window is mostly on
  // The window's web view, relative to the window's content area.
  int webview_x = 0, webview_y = 0, webview_width = 0, webview_height = 0;
};

struct MonitorList {
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> primary;  // index into `monitors`
};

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

  // Main thread only, like the title calls.
  // The window's geometry and state; an error text when no window has that label.
  virtual Result<WindowInfo> window_info(const std::string& label) = 0;
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() = 0;
  // The displays, and which one is the primary.
  virtual MonitorList monitors() = 0;
  // The pointer on the virtual screen, in physical pixels; nullopt without a pointer.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  // Maximizes the window, or restores it when maximized.
  virtual std::optional<std::string> toggle_maximize(const std::string& label) = 0;
  // Opens the web view's inspector (enabling the developer tools first),
  // or closes it when open.
  virtual std::optional<std::string> toggle_devtools(const std::string& label) = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace fh::platform
