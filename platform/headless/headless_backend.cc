// The headless backend: windows are records, pages are played from C++
// (platform/headless/headless.h). App::run on it runs setup and then waits
// for an exit request, so a program linked with it still behaves.
#include <algorithm>
#include <boost/json/parse.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/core/app_core.h"
#include "platform/headless/headless.h"
#include "platform/core/window_url.h"

namespace fh::platform {
namespace headless {

namespace json = boost::json;

// One mutex guards every record, and one condition variable wakes both run() waiting for an exit
// and wait_event() waiting for a delivery. Window actions only edit these records and never block
// on a display, which is why run_on_main may call the function at once.
class HeadlessBackend : public Backend {
 public:
  // Only keeps the core pointer. create_window, destroy_window and exit_sequence dereference
  // core_, so init must come before them.
  std::optional<std::string> init(AppCore& core) override {
    core_ = &core;
    return std::nullopt;
  }

  [[noreturn]] void run(AppCore& core) override {
    // A failing setup ends the process with code 1 and fires no run events.
    if (auto err = core.run_setup()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
    core.fire_run_event({RunEvent::Kind::Ready, std::nullopt, {}});
    std::unique_lock lock(mu_);
    // loop_running_ is set under the same lock the wait holds. Once it is set, request_exit from
    // any thread only hands over its code, and this thread runs the exit sequence.
    loop_running_ = true;
    cv_.wait(lock, [&] { return loop_exit_.has_value(); });
    // The outer optional says an exit was requested; the inner one is the code, which becomes 0 at
    // _Exit when absent.
    std::optional<int> code = *loop_exit_;
    lock.unlock();
    // Runs without the lock: exit_sequence and the destroy_window calls inside it take mu_
    // themselves, and std::mutex is not recursive.
    exit_sequence(code);
    std::fflush(nullptr);
    std::_Exit(code.value_or(0));
  }

  Result<Window> create_window(AppCore&, const WindowConfig& config) override {
    // The URL is resolved before the lock is taken, and the stored config keeps the resolved URL
    // in place of the one given.
    auto url = resolve_window_url(config.url);
    if (!url) return error_text(url.error());
    std::lock_guard lock(mu_);
    if (std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == config.label; }))
      return error_text("a window with the label `" + config.label + "` already exists");
    windows_.push_back(config);
    windows_.back().url = *url;
    // A menu bar the core already holds for this label is copied in, so menu_bar() shows it from
    // the window's creation.
    if (auto bar = core_->menus().menu_bar(config.label)) menu_bars_[config.label] = std::move(*bar);
    return Window{config.label};
  }

  void deliver_event(const std::string& label, const std::string& event, const std::string& payload) override {
    std::lock_guard lock(mu_);
    // Events for a window that does not exist, or no longer exists, are dropped. Each kept event
    // wakes every wait_event.
    if (std::none_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; })) return;
    delivered_[label].push_back({event, payload});
    cv_.notify_all();
  }

  // While run() waits, only the first code is kept and run() performs the sequence. Without a
  // running loop, as in a TestApp that never calls run, the sequence runs here on the calling
  // thread.
  void request_exit(int code) override {
    {
      std::lock_guard lock(mu_);
      if (loop_running_) {
        if (!loop_exit_) loop_exit_ = std::optional<int>(code);
        cv_.notify_all();
        return;
      }
    }
    exit_sequence(code);
  }

  // Windows are records under a lock, so any thread may act as the main one.
  void run_on_main(std::function<void()> fn) override { fn(); }

  Result<std::string> window_title(const std::string& label) override {
    std::lock_guard lock(mu_);
    for (const auto& w : windows_)
      if (w.label == label) return Result<std::string>(boost::system::in_place_value, w.title);
    return error_text(no_window(label));
  }

  std::optional<std::string> set_window_title(const std::string& label, const std::string& title) override {
    std::lock_guard lock(mu_);
    for (auto& w : windows_)
      if (w.label == label) {
        w.title = title;
        return std::nullopt;
      }
    return no_window(label);
  }

  // A headless window is its configured size at the origin of one
  // 1920x1080 display, visible, focused when it is the last one created.
  Result<WindowInfo> window_info(const std::string& label) override {
    std::lock_guard lock(mu_);
    for (const auto& w : windows_) {
      if (w.label != label) continue;
      WindowInfo info;
      // Adding 0.5 before truncating rounds a non-negative size to the nearest pixel; for example,
      // 800.6 gives 801.
      info.inner_width = info.outer_width = info.webview_width = static_cast<int>(w.width + 0.5);
      info.inner_height = info.outer_height = info.webview_height = static_cast<int>(w.height + 0.5);
      info.maximized = maximized_.count(label) > 0;
      // The last window created is the focused one; windows_ is not empty here because a window
      // matched.
      info.focused = windows_.back().label == label;
      info.monitor = kMonitor;
      return info;
    }
    return error_text(no_window(label));
  }

  std::vector<std::string> window_labels() override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w.label);
    return out;
  }

  MonitorList monitors() override { return {{kMonitor}, 0}; }

  std::optional<std::pair<double, double>> cursor_position() override { return std::nullopt; }

  std::optional<std::string> toggle_maximize(const std::string& label) override {
    if (!toggle(maximized_, label)) return no_window(label);
    return std::nullopt;
  }

  std::optional<std::string> toggle_devtools(const std::string& label) override {
    // Devtools toggle with the same rule as maximize; only the error text differs.
    if (!toggle(devtools_open_, label)) return "no web view with the label `" + label + "`";
    return std::nullopt;
  }

  std::optional<std::string> set_menu_bar(const std::string& label, std::optional<MenuView> menu) override {
    std::lock_guard lock(mu_);
    if (!has_window(label)) return no_window(label);
    // Every call counts, a removal included. In-place entry updates through update_menu_entry
    // leave this counter unchanged.
    ++menu_bars_set_;
    if (menu)
      menu_bars_[label] = std::move(*menu);
    else
      menu_bars_.erase(label);
    return std::nullopt;
  }

  std::optional<std::string> popup_menu(const std::string& label, MenuView menu,
                                        std::optional<std::pair<double, double>>) override {
    std::lock_guard lock(mu_);
    if (!has_window(label)) return no_window(label);
    // The position is ignored, and only the latest popup per window is kept.
    popups_[label] = std::move(menu);
    return std::nullopt;
  }

  void update_menu_entry(const MenuView& entry) override {
    std::lock_guard lock(mu_);
    // Walks each menu tree depth-first with an explicit stack. Every node whose rid matches takes
    // the entry's fields but keeps its own children, so a property change never replaces a
    // submenu.
    auto apply = [&](MenuView& menu) {
      std::vector<MenuView*> todo{&menu};
      while (!todo.empty()) {
        MenuView* v = todo.back();
        todo.pop_back();
        if (v->rid == entry.rid) {
          // The children are moved out before the assignment and put back after, so the entry's
          // own items never overwrite them. The loop below then descends into those kept children.
          auto items = std::move(v->items);
          *v = entry;
          v->items = std::move(items);
        }
        for (auto& item : v->items) todo.push_back(&item);
      }
    };
    // The same update reaches menu bars, popups and tray menus alike.
    for (auto& [label, bar] : menu_bars_) apply(bar);
    for (auto& [label, popup] : popups_) apply(popup);
    for (auto& [id, tray] : trays_)
      if (tray.menu) apply(*tray.menu);
  }

  std::optional<std::string> tray_unavailable() override {
    std::lock_guard lock(mu_);
    if (tray_host_) return std::nullopt;
    return std::string("no tray host is running (the headless backend was told there is none)");
  }

  // Nothing to write: the picture is ready at once, unless the check refuses
  // it or the test holds pictures (as a slow folder would).
  void prepare_tray_icon(const TrayView& tray, std::function<void(std::optional<std::string>)> ready) override {
    // The check runs when the picture is asked for, and a held picture captures that reason. A
    // later check_trays only affects later requests.
    std::optional<std::string> why;
    {
      std::lock_guard lock(mu_);
      if (tray_check_) why = tray_check_(tray);
      if (hold_pictures_) {
        held_pictures_.push_back([ready = std::move(ready), why] { ready(why); });
        return;
      }
    }
    // ready is called outside the lock, so it may call back into the backend, such as show_tray,
    // which takes mu_ again.
    ready(std::move(why));
  }

  std::optional<std::string> show_tray(const TrayView& tray) override {
    std::lock_guard lock(mu_);
    // A refused icon is not recorded; an earlier icon with the same id stays as it was.
    if (tray_check_)
      if (auto why = tray_check_(tray)) return why;
    trays_[tray.id] = tray;
    return std::nullopt;
  }

  void remove_tray(const std::string& id) override {
    std::lock_guard lock(mu_);
    trays_.erase(id);
  }

  // ---- for TestApp ----

  std::optional<MenuView> menu_bar(const std::string& label) const {
    // Returns a copy, so the test reads a snapshot while other threads keep changing the records.
    std::lock_guard lock(mu_);
    auto it = menu_bars_.find(label);
    return it == menu_bars_.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<MenuView> last_popup(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = popups_.find(label);
    return it == popups_.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<TrayView> tray(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    return it == trays_.end() ? std::nullopt : std::optional(it->second);
  }
  std::size_t menu_bars_set() const {
    std::lock_guard lock(mu_);
    return menu_bars_set_;
  }
  void set_tray_host(bool running) {
    std::lock_guard lock(mu_);
    tray_host_ = running;
  }
  void check_trays(std::function<std::optional<std::string>(const TrayView&)> check) {
    std::lock_guard lock(mu_);
    tray_check_ = std::move(check);
  }

  void hold_tray_pictures(bool hold) {
    std::lock_guard lock(mu_);
    hold_pictures_ = hold;
  }
  std::size_t finish_tray_pictures() {
    std::vector<std::function<void()>> held;
    {
      std::lock_guard lock(mu_);
      // The queue is swapped out under the lock and run outside it. Callbacks may then reenter the
      // backend, and pictures asked for during the run wait for the next call.
      held.swap(held_pictures_);
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)();  // the latest first
    // The count is of pictures made ready here, in reverse order of request: with A, B, C held, C
    // runs first.
    return held.size();
  }
  std::size_t held_tray_pictures() const {
    std::lock_guard lock(mu_);
    return held_pictures_.size();
  }

  bool devtools_open(const std::string& label) const {
    std::lock_guard lock(mu_);
    return devtools_open_.count(label) > 0;
  }

  // All per-window records go under the lock, and the Destroyed event fires outside it. An unknown
  // label fires nothing.
  void destroy_window(const std::string& label) {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
      if (it == windows_.end()) return;
      windows_.erase(it);
      maximized_.erase(label);
      devtools_open_.erase(label);
      delivered_.erase(label);
      consumed_.erase(label);
      menu_bars_.erase(label);
      popups_.erase(label);
      // During an exit sequence, destroying the remaining windows must not start a second exit, so
      // last is false while exiting_ is set.
      last = windows_.empty() && !exiting_;
    }
    core_->fire_window_event(Window{label}, WindowEvent{WindowEventKind::Destroyed});
    // A last window closed by the user exits with no code, which exit_sequence turns into 0.
    if (last) exit_sequence(std::nullopt);
  }

  std::vector<std::string> window_labels() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& w : windows_) out.push_back(w.label);
    return out;
  }

  std::optional<WindowConfig> window_config(const std::string& label) const {
    std::lock_guard lock(mu_);
    for (const auto& w : windows_)
      if (w.label == label) return w;
    return std::nullopt;
  }

  std::vector<DeliveredEvent> events(const std::string& label) const {
    std::lock_guard lock(mu_);
    auto it = delivered_.find(label);
    return it == delivered_.end() ? std::vector<DeliveredEvent>{} : it->second;
  }

  std::optional<DeliveredEvent> wait_event(const std::string& label, std::string_view event,
                                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<DeliveredEvent> found;
    // Each delivered event is handed out at most once per window, tracked by its index in
    // consumed_, and the predicate runs again on each delivery. For example, with two "x" events,
    // the first call returns index 0, the second returns index 1, and a third returns nullopt
    // after the timeout.
    cv_.wait_for(lock, timeout, [&] {
      auto it = delivered_.find(label);
      if (it == delivered_.end()) return false;
      // Creates the window's empty consumed set on first use.
      auto& seen = consumed_[label];
      for (std::size_t i = 0; i < it->second.size(); ++i) {
        if (it->second[i].event != event || seen.count(i)) continue;
        seen.insert(i);
        found = it->second[i];
        return true;
      }
      return false;
    });
    return found;
  }

  std::optional<int> exit_code() const {
    std::lock_guard lock(mu_);
    // Stays nullopt until exit_sequence has fired Exit.
    return exit_code_;
  }

 private:
  static std::string no_window(const std::string& label) { return "no window with the label `" + label + "`"; }
  // REQUIRES: mu_ held.
  bool has_window(const std::string& label) const {
    return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; });
  }

  static inline const MonitorInfo kMonitor{"headless", 1920, 1080, 0, 0, 1};

  // False when no window has the label.
  bool toggle(std::set<std::string>& flags, const std::string& label) {
    std::lock_guard lock(mu_);
    if (std::none_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.label == label; })) return false;
    // erase returns 0 when the label was absent, and the label is then inserted: a flip.
    if (!flags.erase(label)) flags.insert(label);
    return true;
  }

  // ExitRequested, the remaining windows destroyed, Exit. Once.
  void exit_sequence(std::optional<int> code) {
    // Setting exiting_ under the lock makes the sequence run at most once. The remaining labels
    // are snapshotted, then destroyed outside the lock, each firing Destroyed between
    // ExitRequested and Exit.
    std::vector<std::string> left;
    {
      std::lock_guard lock(mu_);
      if (exiting_) return;
      exiting_ = true;
      for (const auto& w : windows_) left.push_back(w.label);
    }
    core_->fire_run_event({RunEvent::Kind::ExitRequested, code, {}});
    for (const auto& label : left) destroy_window(label);
    core_->fire_run_event({RunEvent::Kind::Exit, code.value_or(0), {}});
    std::lock_guard lock(mu_);
    // The code is recorded only after Exit fired, so a test that sees exit_code() set has seen
    // both run events.
    exit_code_ = code.value_or(0);
    cv_.notify_all();
  }

  AppCore* core_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WindowConfig> windows_;                             // GUARDED_BY(mu_)
  std::map<std::string, std::vector<DeliveredEvent>> delivered_;  // GUARDED_BY(mu_)
  // Per window, the indexes into that window's delivered_ vector that wait_event has already
  // returned.
  std::map<std::string, std::set<std::size_t>> consumed_;         // GUARDED_BY(mu_)
  std::set<std::string> maximized_;                               // GUARDED_BY(mu_)
  std::set<std::string> devtools_open_;                           // GUARDED_BY(mu_)
  bool exiting_ = false;                                          // GUARDED_BY(mu_)
  std::optional<int> exit_code_;                                  // GUARDED_BY(mu_)
  bool loop_running_ = false;                                     // GUARDED_BY(mu_)
  std::map<std::string, MenuView> menu_bars_;                     // GUARDED_BY(mu_)
  std::size_t menu_bars_set_ = 0;                                 // GUARDED_BY(mu_)
  std::map<std::string, MenuView> popups_;                        // GUARDED_BY(mu_)
  std::map<std::string, TrayView> trays_;                         // GUARDED_BY(mu_)
  bool tray_host_ = true;                                         // GUARDED_BY(mu_)
  std::function<std::optional<std::string>(const TrayView&)> tray_check_;  // GUARDED_BY(mu_)
  bool hold_pictures_ = false;                                             // GUARDED_BY(mu_)
  std::vector<std::function<void()>> held_pictures_;                        // GUARDED_BY(mu_)
  // Set once, only by request_exit while run() waits.
  std::optional<std::optional<int>> loop_exit_;                   // GUARDED_BY(mu_)
};

// ---- TestApp ----

json::value Reply::json() const {
  // Error replies and ok texts that fail to parse both give null.
  if (!ok) return nullptr;
  boost::system::error_code ec;
  auto v = json::parse(text, ec);
  return ec ? json::value(nullptr) : v;
}

Result<TestApp> TestApp::build(AppBuilder& builder, context::AppContext ctx, RunEventHandler on_run_event) {
  auto app = builder.build(std::move(ctx));
  if (!app) return error_text(app.error());
  AppHandle handle = app->handle();
  // Fails when the linked make_backend produced some other backend, since every test accessor
  // reaches through this pointer.
  auto* backend = dynamic_cast<HeadlessBackend*>(&handle.core().backend());
  if (!backend) return error_text("the headless backend is not the one linked in");
  // Installed so the test receives ExitRequested and Exit from request_exit or from closing the
  // last window.
  handle.core().set_run_handler(std::move(on_run_event));
  return TestApp(std::move(handle), *backend);
}

std::optional<std::string> TestApp::setup() { return handle_.core().run_setup(); }

Result<Window> TestApp::create_window(const WindowConfig& config) { return handle_.create_window(config); }

std::future<Reply> TestApp::call_async(std::string command, InvokeBody body, std::string window,
                                       context::CallOrigin origin) {
  // The promise is held by the resolver through a shared_ptr, so it lives until the core answers,
  // even after this function returns.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  // The window label is passed twice: the page calls from the web view whose label equals the
  // window's.
  PageCall call{std::move(command),
                std::move(body),
                window,
                window,
                std::move(origin),
                InvokeResolver([promise](bool ok, std::string text) {
                  promise->set_value({ok, std::move(text)});
                })};
  handle_.core().handle_page_call(std::move(call));
  return future;
}

Reply TestApp::call(std::string command, InvokeBody body, std::string window, context::CallOrigin origin,
                    std::chrono::milliseconds timeout) {
  auto future = call_async(std::move(command), std::move(body), std::move(window), std::move(origin));
  // On timeout the call is not cancelled; its later reply goes to a future nobody reads.
  if (future.wait_for(timeout) != std::future_status::ready) return {false, "timed out"};
  return future.get();
}

Result<std::uint64_t> TestApp::listen(const std::string& window, std::string_view event, context::CallOrigin origin) {
  // Handler 0 is sent as the page's callback id. The answer must be a number, the listener id; any
  // other reply text is returned as an error.
  auto reply = call("plugin:event|listen", json::object{{"event", event}, {"handler", 0}}, window, std::move(origin));
  if (!reply.ok) return error_text(reply.text);
  auto v = reply.json();
  if (!v.is_number()) return error_text("listen answered " + reply.text);
  return v.to_number<std::uint64_t>();
}

std::vector<DeliveredEvent> TestApp::events(const std::string& window) const { return backend_->events(window); }

std::optional<DeliveredEvent> TestApp::wait_event(const std::string& window, std::string_view event,
                                                  std::chrono::milliseconds timeout) {
  return backend_->wait_event(window, event, timeout);
}

void TestApp::fire_window_event(const std::string& label, WindowEventKind kind) {
  // Goes straight to the core; the backend's window records are left unchanged.
  handle_.core().fire_window_event(Window{label}, WindowEvent{kind});
}

void TestApp::destroy_window(const std::string& label) { backend_->destroy_window(label); }

std::vector<std::string> TestApp::windows() const { return backend_->window_labels(); }

std::optional<WindowConfig> TestApp::window_config(const std::string& label) const {
  return backend_->window_config(label);
}

std::optional<int> TestApp::exit_code() const { return backend_->exit_code(); }

bool TestApp::devtools_open(const std::string& label) const { return backend_->devtools_open(label); }

std::optional<MenuView> TestApp::menu_bar(const std::string& label) const { return backend_->menu_bar(label); }
std::optional<MenuView> TestApp::last_popup(const std::string& label) const { return backend_->last_popup(label); }
std::optional<TrayView> TestApp::tray(const std::string& id) const { return backend_->tray(id); }
std::size_t TestApp::menu_bars_set() const { return backend_->menu_bars_set(); }
void TestApp::set_tray_host(bool running) { backend_->set_tray_host(running); }
void TestApp::check_trays(std::function<std::optional<std::string>(const TrayView&)> check) {
  backend_->check_trays(std::move(check));
}
void TestApp::hold_tray_pictures(bool hold) { backend_->hold_tray_pictures(hold); }
std::size_t TestApp::finish_tray_pictures() { return backend_->finish_tray_pictures(); }
std::size_t TestApp::held_tray_pictures() const { return backend_->held_tray_pictures(); }
void TestApp::activate_menu_item(ResourceId rid, std::optional<std::string> window) {
  // A nullopt window marks an entry of a tray menu.
  handle_.core().menu_item_activated(rid, std::move(window));
}
// Counts the entries in the core's resource table.
std::size_t TestApp::live_resources() const { return handle_.core().resources().size(); }

}  // namespace headless

// Each build creates its own headless backend, which TestApp::build then finds through the core.
std::unique_ptr<Backend> make_backend() { return std::make_unique<headless::HeadlessBackend>(); }

// Without a display there is nothing to open, show or notify with: these
// services are left out, and their commands answer "not found".
std::unique_ptr<PageService> opener_service() { return nullptr; }
std::unique_ptr<PageService> dialog_service() { return nullptr; }
std::unique_ptr<PageService> notification_service() { return nullptr; }

}  // namespace fh::platform
