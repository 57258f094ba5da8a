// The web-view application shell as the rest of the program sees it: the
// application builder, the state registry, the page-call objects, windows,
// window and run events, and events sent to pages. GTK and WebKit stay
// behind platform/core/backend.h; nothing here names them.
#pragma once

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "context/app_context.h"

namespace fh::platform {

template <class T>
using Result = boost::system::result<T, std::string>;

// An error for any Result: `return error_text("no such window");`. (A plain
// string would be ambiguous where T is also constructible from a string.)
struct ErrorText {
  std::string text;
  template <class T>
  operator Result<T>() && {  // NOLINT(google-explicit-constructor)
    return Result<T>(boost::system::in_place_error, std::move(text));
  }
};
inline ErrorText error_text(std::string text) { return ErrorText{std::move(text)}; }

// The platform's own version, answered by the page command "plugin:app|shell_version".
inline constexpr std::string_view kShellVersion = "0.1.0";

// The address scheme of the program's own pages, served from the context's
// embedded files: "fernhollow://localhost/index.html". Calls from such pages
// have the Local origin.
inline constexpr std::string_view kAppScheme = "fernhollow";

// Application-wide values keyed by their type. Thread-safe.
class StateRegistry {
 public:
  // Registers `value` under T. When a T is already registered the new value
  // is dropped, the registered one stays, and the call returns false.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    return map_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // The registered T, or nullptr when none is.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    return it == map_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The registered T; throws std::logic_error when none is.
  template <class T>
  std::shared_ptr<T> get() const {
    auto v = try_get<T>();
    if (!v) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return v;
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

// An array a command keeps in a compact form of its own until the reply's
// way to the caller is known: a long listing, or an image's pixels, then
// reaches the page without ever being a tree of JSON values. Any thread.
class ReplyRows {
 public:
  virtual ~ReplyRows() = default;
  // The array as JSON values.
  virtual boost::json::value to_json() const = 0;
  // The array as JSON text; by default to_json() written out.
  virtual std::string to_json_text() const;
  // The array's table form (platform/core/page_table.h), or nothing when it
  // would make none (too few rows, for one, or rows that are no objects).
  virtual std::optional<std::string> to_table() const = 0;
};

// How a page call ended: a JSON value (or the rows standing for one), or an
// error text.
struct CallReply {
  bool ok = false;
  boost::json::value value;  // when ok and there are no rows
  std::string error;         // when !ok
  std::shared_ptr<const ReplyRows> rows = nullptr;  // when ok: the value
};

// The one reply of a page call. Move-only; may be used from any thread.
// Exactly one of resolve/reject takes effect; later calls do nothing. A
// resolver dropped without a reply rejects the call so the page never hangs.
class InvokeResolver {
 public:
  // Receives the reply itself, the value moved in: a backend chooses how it
  // travels. Called at most once, on the thread that replies.
  using ReplySink = std::function<void(CallReply reply)>;
  // Receives (true, JSON text) or (false, error text). Called at most once.
  using Sink = std::function<void(bool ok, std::string text)>;

  InvokeResolver() = default;
  explicit InvokeResolver(ReplySink sink) : sink_(std::move(sink)) {}
  explicit InvokeResolver(Sink sink);
  InvokeResolver(InvokeResolver&& o) noexcept : sink_(std::exchange(o.sink_, nullptr)) {}
  InvokeResolver& operator=(InvokeResolver&& o) noexcept;
  InvokeResolver(const InvokeResolver&) = delete;
  InvokeResolver& operator=(const InvokeResolver&) = delete;
  ~InvokeResolver();

  // Pass the value with std::move where it is not needed any more: a large
  // reply then reaches the page without a copy.
  void resolve(boost::json::value value);
  void resolve_rows(std::shared_ptr<const ReplyRows> rows);
  void reject(std::string_view error_text);
  explicit operator bool() const { return static_cast<bool>(sink_); }

 private:
  ReplySink sink_;
};

// A call's payload: a JSON value (normally an object), or raw bytes.
using InvokeBody = std::variant<boost::json::value, std::vector<std::uint8_t>>;

// One page call that passed the command check.
struct Invoke {
  std::string command;
  InvokeBody body;
  InvokeResolver resolver;
  std::string window_label;
  std::string webview_label;
  std::vector<const context::ResolvedGrant*> acl;  // the grants the check found
};

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
};

struct Window {
  std::string label;
};

enum class WindowEventKind {
  Destroyed,
  CloseRequested,
  Resized,
  Moved,
  Focused,
  ScaleFactorChanged,
  DragDrop,
  ThemeChanged,
};
struct WindowEvent {
  WindowEventKind kind;
};

struct RunEvent {
  enum class Kind { Ready, Resumed, MainEventsCleared, ExitRequested, Exit, WindowEvent, WebviewEvent, MenuEvent, Opened };
  Kind kind;
  std::optional<int> exit_code;   // ExitRequested, Exit
  std::vector<std::string> urls;  // Opened: documents the system asks the app to open
};

class AppCore;

// A handle to the running application; cheap to copy, usable from any thread
// except where a call says otherwise.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  StateRegistry& state() const;
  const context::AppContext& context() const;

  // Sends an event to every listener of `event` in every window. Any thread.
  // `payload_json` is JSON text. A name with a character other than a
  // letter or digit (any script), "-", "/", ":" or "_" is silently not sent.
  void emit(std::string_view event, std::string payload_json) const;

  // Creates a window. Main thread only.
  Result<Window> create_window(const WindowConfig& config) const;

  // Ends the event loop: run events ExitRequested and Exit follow.
  void request_exit(int code = 0) const;

  AppCore& core() const { return *core_; }
  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  std::shared_ptr<AppCore> core_;
};

// True when every character of `name` is a letter or digit of any script,
// "-", "/", ":" or "_" (and the name is not empty).
bool event_name_is_valid(std::string_view name);

// A page service reached as "plugin:<name>|<command>".
class PageService {
 public:
  virtual ~PageService() = default;
  virtual std::string_view name() const = 0;
  // Handles one granted call; false (leaving `call` untouched) when the
  // service has no such command.
  virtual bool handle(std::string_view command, Invoke& call, const AppHandle& app) = 0;
};

// The platform's page services, with their default settings.
std::unique_ptr<PageService> opener_service();
std::unique_ptr<PageService> dialog_service();
std::unique_ptr<PageService> notification_service();

// Takes a call of the application's own commands; false when the name is not one of them.
using InvokeHandler = std::function<bool(Invoke& call, const AppHandle& app)>;
// Runs once on the main thread after the loop has started; an error text ends the app.
using SetupHook = std::function<std::optional<std::string>(const AppHandle& app)>;
using WindowEventHandler = std::function<void(const AppHandle& app, const Window& window, const WindowEvent& event)>;
using RunEventHandler = std::function<void(const AppHandle& app, RunEvent event)>;

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the event loop on the calling (main) thread. Never returns: the
  // process ends when the loop ends.
  [[noreturn]] void run(RunEventHandler on_run_event);

 private:
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    states().manage<T>(std::move(value));
    return *this;
  }
  AppBuilder& plugin(std::unique_ptr<PageService> service);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  // Builds the application from `ctx`; the error's description on failure.
  Result<App> build(context::AppContext ctx);

 private:
  StateRegistry& states();
  std::shared_ptr<AppCore> core_;
};

}  // namespace fh::platform
