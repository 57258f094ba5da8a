// A test harness over the headless backend: an application with no display
// and no process-ending event loop, whose pages are played from C++.
//
//   platform::AppBuilder builder;
//   builder.invoke_handler(my_handler);
//   auto app = headless::TestApp::build(builder, context::build_app_context(context::compiled_embedded_files()));
//   ASSERT_TRUE(app);
//   app->create_window({"main", "http://127.0.0.1:5173/app", "fernhollow"});
//   auto reply = app->call("fs_list_files", boost::json::object{{"folderPath", "/tmp"}});
//   EXPECT_TRUE(reply.ok) << reply.text;
//   app->listen("main", "fs-change:abc");           // as the page's listen() would
//   auto ev = app->wait_event("main", "fs-change:abc");
//
// The thread that builds the TestApp plays the main thread: setup(),
// create_window(), fire_window_event(), destroy_window() belong on it. Calls
// (call/call_async), emit and request_exit may come from any thread.
//
// Only one headless application should exist per test at a time; each
// TestApp owns its own application core and backend.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "platform/core/app.h"
#include "platform/core/backend.h"

namespace fh::platform::headless {

// The reply a page would get: ok with JSON text, or an error text.
struct Reply {
  bool ok = false;
  std::string text;
  // The JSON value of an ok reply (null when the text does not parse).
  boost::json::value json() const;
};

// An event as the page in a window received it.
struct DeliveredEvent {
  std::string event;
  std::string payload_json;
};

class HeadlessBackend;

class TestApp {
 public:
  // Builds the application from `builder` and `ctx` on the headless backend.
  // `on_run_event` receives the run events (ExitRequested, Exit) that
  // request_exit() and closing the last window cause. Nothing runs yet.
  static Result<TestApp> build(AppBuilder& builder, context::AppContext ctx, RunEventHandler on_run_event = {});

  AppHandle handle() const { return handle_; }

  // Runs the setup hook once, as the event loop would after starting.
  std::optional<std::string> setup();

  // Same as handle().create_window().
  Result<Window> create_window(const WindowConfig& config);

  // A page call as the bridge makes it: from the page in `window` (web view
  // label = window label) whose origin is `origin`. Any thread.
  std::future<Reply> call_async(std::string command, InvokeBody body = boost::json::object(),
                                std::string window = "main", context::CallOrigin origin = context::CallOrigin::Local());
  // The same, waiting for the reply; a reply not there within `timeout`
  // comes back as {false, "timed out"}.
  Reply call(std::string command, InvokeBody body = boost::json::object(), std::string window = "main",
             context::CallOrigin origin = context::CallOrigin::Local(),
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // What the page API's listen(event) does: "plugin:event|listen" from the
  // page in `window`. Returns the listener id (the unlisten key), or the error.
  Result<std::uint64_t> listen(const std::string& window, std::string_view event,
                               context::CallOrigin origin = context::CallOrigin::Local());

  // Every event delivered to the page in `window` so far, in order.
  std::vector<DeliveredEvent> events(const std::string& window) const;
  // Waits for the first delivered event named `event` in `window` that was
  // not yet returned by wait_event; nullopt after `timeout`.
  std::optional<DeliveredEvent> wait_event(const std::string& window, std::string_view event,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Window events, as the user or the system would cause them.
  void fire_window_event(const std::string& label, WindowEventKind kind);
  // Destroys the window: its Destroyed event, its page listeners dropped;
  // the last window gone requests the exit (ExitRequested, then Exit).
  void destroy_window(const std::string& label);
  // Labels of the open windows, in creation order.
  std::vector<std::string> windows() const;
  // What the window was created with (title kept current by set_title).
  std::optional<WindowConfig> window_config(const std::string& label) const;

  // Whether the window's inspector is open (internal_toggle_devtools).
  bool devtools_open(const std::string& label) const;

  // Menus and tray icons as the backend was last told to show them: the
  // window's menu bar, the last context menu popped up in it, the tray icon
  // with that id.
  std::optional<MenuView> menu_bar(const std::string& label) const;
  std::optional<MenuView> last_popup(const std::string& label) const;
  std::optional<TrayView> tray(const std::string& id) const;
  // How many times the backend was told to show (or take away) a menu bar:
  // a change to one entry's properties shows in place, without a new bar.
  std::size_t menu_bars_set() const;
  // Whether a tray host "runs" (it does unless told otherwise).
  void set_tray_host(bool running);
  // From now on the backend refuses to show a tray icon when `check` gives a
  // reason (an empty function: it shows every one), as a real tray refuses
  // an icon folder it cannot make.
  void check_trays(std::function<std::optional<std::string>(const TrayView&)> check);
  // From now on (true) each tray picture the backend is asked to make ready
  // waits, as one written to a slow folder would, until
  // finish_tray_pictures(); false: ready at once again.
  void hold_tray_pictures(bool hold);
  // Makes the waiting pictures ready, the latest asked first; how many.
  std::size_t finish_tray_pictures();
  // How many pictures wait now. Picture work reaches the backend from other
  // threads: a test waits for what it holds before finishing it.
  std::size_t held_tray_pictures() const;
  // The user activates menu entry `rid` in `window` (nullopt: a tray menu).
  void activate_menu_item(ResourceId rid, std::optional<std::string> window = "main");
  // How many resources the page holds.
  std::size_t live_resources() const;

  // The exit code once an exit was requested (ExitRequested and Exit have
  // then been fired); the process keeps running.
  std::optional<int> exit_code() const;

 private:
  TestApp(AppHandle handle, HeadlessBackend& backend) : handle_(std::move(handle)), backend_(&backend) {}
  AppHandle handle_;
  HeadlessBackend* backend_;
};

}  // namespace fh::platform::headless
