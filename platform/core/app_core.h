// The backend-independent heart of the application shell: state, hooks,
// the command check and routing of page calls, page event listeners.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/backend.h"

namespace fh::platform {

// A call as a backend receives it from a page, before the check.
struct PageCall {
  std::string command;
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  context::CallOrigin origin;
  InvokeResolver resolver;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore();

  StateRegistry& states() { return states_; }
  const context::AppContext& context() const { return *context_; }
  Backend& backend() { return *backend_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Checks the call against the authority and routes it: "plugin:<ns>|<cmd>"
  // to the page service <ns> (the event service is built in), bare names to
  // the invoke handler. Refusals and unknown names reject the call with the
  // texts the page expects. Any thread.
  void handle_page_call(PageCall call);

  // Installs the run-event callback (App::run does; test harnesses may).
  void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }

  // Backends call these on the main thread.
  std::optional<std::string> run_setup();
  void fire_window_event(const Window& window, const WindowEvent& event);
  void fire_run_event(RunEvent event);

  // Page event listeners (the built-in event service). Any thread.
  void emit(std::string_view event, std::string payload_json);
  void forget_window(const std::string& label);

 private:
  friend class AppBuilder;
  friend class App;
  void route(Invoke& call);

  // The built-in page services. Each takes a JSON object of arguments and
  // answers JSON; sizes and positions are physical pixels. A `label`
  // argument names another window (web view) than the calling one; a label
  // with no window is an error. Wrongly typed arguments are errors.
  //
  // event (app_core.cc):
  //   listen {event} -> listener id; unlisten {eventId} -> null;
  //   emit {event, payload?} -> null; emit_to {event, target, payload?} -> null.
  // app (app_core.cc):
  //   name, version, identifier, shell_version -> string;
  //   bundle_type -> null (never installed from a system package);
  //   supports_multiple_windows -> true;
  //   register_listener, remove_listener {...} -> null (no app-level events here).
  // window (core_services.cc), each with {label?}:
  //   title -> string; set_title {value} -> null;
  //   inner_size, outer_size -> {width, height};
  //   inner_position, outer_position -> {x, y};
  //   scale_factor -> number;
  //   is_fullscreen, is_minimized, is_maximized, is_focused, is_decorated,
  //   is_resizable, is_maximizable, is_minimizable, is_closable, is_visible,
  //   is_enabled, is_always_on_top -> boolean;
  //   theme -> "light" | "dark" | null;
  //   get_all_windows -> [label] in creation order;
  //   current_monitor, primary_monitor -> monitor | null;
  //   monitor_from_point {x, y} -> monitor | null;
  //   available_monitors -> [monitor];
  //   cursor_position -> {x, y} (an error when there is no pointer);
  //   activity_name, scene_identifier -> null (no such things here);
  //   internal_toggle_maximize -> null (maximizes, or restores a maximized window).
  //   A monitor is {name, size: {width, height}, position: {x, y}, scale_factor}.
  // webview (core_services.cc), each web view labelled as its window:
  //   get_all_webviews -> [{label, windowLabel}];
  //   webview_position {label?} -> {x, y} within its window;
  //   webview_size {label?} -> {width, height};
  //   internal_toggle_devtools {label?} -> null (opens or closes the inspector).
  // path (core_services.cc; lexical, see path_ops.h):
  //   basename {path, ext?}, dirname {path}, extname {path}, normalize {path} -> string;
  //   is_absolute {path} -> boolean;
  //   join {paths: [string]} -> string;
  //   resolve {paths: [string]} -> absolute string (against the working directory);
  //   resolve_directory {directory, path?} -> the base directory `directory`
  //     (home, data, localData, config, cache, appData, appLocalData,
  //     appConfig, appCache, desktop, document, download, picture, audio,
  //     video, temp) joined with `path`.
  // resources (core_services.cc):
  //   close {rid} -> an error: the platform hands out no resources.
  bool handle_event_service(std::string_view command, Invoke& call);
  bool handle_app_service(std::string_view command, Invoke& call);
  bool handle_window_service(std::string_view command, Invoke& call);
  bool handle_webview_service(std::string_view command, Invoke& call);
  bool handle_path_service(std::string_view command, Invoke& call);
  bool handle_resources_service(std::string_view command, Invoke& call);

  StateRegistry states_;
  std::unique_ptr<context::AppContext> context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<PageService>> services_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_listeners_;
  RunEventHandler run_handler_;

  std::mutex listeners_mu_;
  std::uint64_t next_listener_id_ = 1;  // GUARDED_BY(listeners_mu_)
  struct Listener {
    std::string window_label;
    std::string event;
  };
  std::map<std::uint64_t, Listener> listeners_;  // GUARDED_BY(listeners_mu_)
};

}  // namespace fh::platform
