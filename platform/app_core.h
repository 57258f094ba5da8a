// The backend-independent heart of the application shell: state, hooks,
// the command check and routing of page calls, page event listeners.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/backend.h"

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
  bool handle_event_service(std::string_view command, Invoke& call);
  bool handle_app_service(std::string_view command, Invoke& call);
  bool handle_window_service(std::string_view command, Invoke& call);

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
