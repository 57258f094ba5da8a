// The GTK 3 + WebKitGTK 4.1 backend: the event loop, windows with one web
// view each, the program's own pages on the "fernhollow:" scheme, and the
// command bridge.
//
// The bridge. Each web view gets two scripts, both for the top frame only:
// the page API (page_api.js) in the page's own script world, and the bridge
// (bridge_world.js) in an isolated world of its own. Only the isolated world
// sees the script-message handler, so no frame and no page script can post
// to it directly; the page API hands calls to the bridge as CustomEvents on
// the top document, which a frame of another origin cannot reach. The bridge
// adds the address of the document that made the call, and the call is
// attributed to that address: a page of our own scheme has the Local origin,
// every other page its address. Replies and events go back the same way.
//
// Threads: everything GTK or WebKit happens on the main thread. Replies
// and events that come from other threads are posted to it (post_to_main),
// and what they hold is released there.
#include "platform/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/window_url.h"
#include "platform/gtk/display_watch.h"
#include "platform/gtk/menus.h"
#include "platform/gtk/tray.h"

extern const unsigned char fh_page_api_js[];
extern const std::size_t fh_page_api_js_size;
extern const unsigned char fh_bridge_world_js[];
extern const std::size_t fh_bridge_world_js_size;

namespace fh::platform::gtk {

namespace json = boost::json;

namespace {

// Names shared with page_api.js and bridge_world.js.
constexpr const char* kBridgeWorld = "fernhollow-bridge";
constexpr const char* kHandlerName = "fernhollow";
constexpr const char* kDeliverScript = "__fernhollowDeliver(event, payload)";

// The largest page call the bridge takes (the message as the bridge world
// sends it: address, command and arguments). The page API refuses larger
// calls before sending them; this is the check for everything else.
constexpr std::size_t kMaxCallBytes = std::size_t{64} << 20;

std::thread::id g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}  // adopts a reference
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~GRef() { reset(); }
  T* get() const { return p_; }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The reply to one page call. The sink of the call's InvokeResolver holds
// it; it may be completed from any thread, and is completed (and its WebKit
// objects released) on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!reply_) return;
    post_to_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // "1" + JSON text, or "0" + error text: the bridge world's reply format.
  void send(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    JSCContext* context = std::exchange(context_, nullptr);
    if (!reply) return;
    std::string message;
    message.reserve(text.size() + 1);
    message += ok ? '1' : '0';
    message += text;
    post_to_main([reply, context, message = std::move(message)]() mutable {
      if (!g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
        message = valid;
        g_free(valid);
      }
      GBytes* bytes = g_bytes_new(message.data(), message.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= text.size());
    if (!ok) return std::nullopt;
  }
  if (text.empty()) return std::vector<std::uint8_t>{};
  std::string copy(text);
  gsize len = 0;
  guchar* raw = g_base64_decode(copy.c_str(), &len);
  std::vector<std::uint8_t> out(raw, raw + len);
  g_free(raw);
  return out;
}

const char* mime_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  static const std::pair<std::string_view, const char*> table[] = {
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"}, {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},      {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"wasm", "application/wasm"}, {"woff2", "font/woff2"},   {"woff", "font/woff"},
      {"txt", "text/plain"},   {"map", "application/json"},
  };
  for (const auto& [e, mime] : table)
    if (g_ascii_strncasecmp(ext.data(), e.data(), e.size()) == 0 && ext.size() == e.size()) return mime;
  return "application/octet-stream";
}

struct WindowRec {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view = nullptr;
  bool devtools_open = false;
  bool inspector_connected = false;
  int x = G_MININT, y = G_MININT, width = -1, height = -1;
};

class GtkBackend;

// User data of every signal handler: which backend, which window. Windows
// are looked up by label, so a late signal finds nothing instead of freed
// memory.
struct SignalCtx {
  GtkBackend* backend;
  std::string label;
};
void free_signal_ctx(gpointer data, GClosure*) { delete static_cast<SignalCtx*>(data); }

class GtkBackend : public Backend {
 public:
  std::optional<std::string> init(AppCore& core) override {
    core_ = &core;
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display: GTK could not be initialised");
    watch_display_closing(core);

    GtkSettings* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);

    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), on_app_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    bridge_script_ = webkit_user_script_new_for_world(
        reinterpret_cast<const char*>(fh_bridge_world_js), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    page_api_script_ =
        webkit_user_script_new(reinterpret_cast<const char*>(fh_page_api_js), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    return std::nullopt;
  }

  [[noreturn]] void run(AppCore& core) override {
    g_unix_signal_add(SIGINT, on_signal, this);
    g_unix_signal_add(SIGTERM, on_signal, this);
    g_idle_add_full(G_PRIORITY_HIGH, on_start, this, nullptr);
    gtk_main();
    core.fire_run_event({RunEvent::Kind::Exit, exit_code_, {}});
    std::fflush(nullptr);
    // Worker threads may still be busy; static destructors must not race them.
    std::_Exit(exit_code_);
  }

  Result<Window> create_window(AppCore& core, const WindowConfig& config) override {
    if (!on_main_thread()) return error_text("windows can only be created on the main thread");
    auto url = resolve_window_url(config.url);
    if (!url) return error_text(url.error());
    if (windows_.count(config.label))
      return error_text("a window with the label `" + config.label + "` already exists");

    auto rec = std::make_unique<WindowRec>();
    rec->label = config.label;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width + 0.5),
                                static_cast<int>(config.height + 0.5));
    if (config.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(config.min_size->first + 0.5);
      geometry.min_height = static_cast<int>(config.min_size->second + 0.5);
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    set_default_icon(core, GTK_WINDOW(window));

    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandlerName,
                                                                                kBridgeWorld)) {
      gtk_widget_destroy(window);
      return error_text("the web view's command bridge could not be registered");
    }
    connect(content.get(), (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
            G_CALLBACK(on_script_message), config.label);
    webkit_user_content_manager_add_script(content.get(), bridge_script_);
    webkit_user_content_manager_add_script(content.get(), page_api_script_);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.get(), nullptr));
    // The content: a column with the menu bar (when there is one, menus.cc) above the web view.
    GtkWidget* content_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(content_box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), content_box);

    rec->window = window;
    rec->view = view;
    connect(window, "delete-event", G_CALLBACK(on_delete), config.label);
    connect(window, "destroy", G_CALLBACK(on_destroy), config.label);
    connect(window, "configure-event", G_CALLBACK(on_configure), config.label);
    connect(window, "focus-in-event", G_CALLBACK(on_focus), config.label);
    connect(window, "focus-out-event", G_CALLBACK(on_focus), config.label);
    connect(window, "notify::scale-factor", G_CALLBACK(on_scale), config.label);
    connect(view, "close", G_CALLBACK(on_view_close), config.label);
    connect(view, "load-changed", G_CALLBACK(on_load_changed), config.label);
    windows_.emplace(config.label, std::move(rec));
    order_.push_back(config.label);
    set_menu_bar(config.label, core.menus().menu_bar(config.label));

    webkit_web_view_load_uri(view, url->c_str());
    gtk_widget_show_all(window);
    return Window{config.label};
  }

  void deliver_event(const std::string& label, const std::string& event, const std::string& payload) override {
    post_to_main([this, label, event, payload] {
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
          !g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr))
        return;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      webkit_web_view_call_async_javascript_function(it->second->view, kDeliverScript, -1, g_variant_builder_end(&args),
                                                     kBridgeWorld, nullptr, nullptr, on_deliver_done, nullptr);
    });
  }

  void request_exit(int code) override {
    post_to_main([this, code] { begin_exit(code); });
  }

  void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  Result<std::string> window_title(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return error_text("no window with the label `" + label + "`");
    const char* title = gtk_window_get_title(GTK_WINDOW(it->second->window));
    return Result<std::string>(boost::system::in_place_value, title ? title : "");
  }

  std::optional<std::string> set_window_title(const std::string& label, const std::string& title) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return "no window with the label `" + label + "`";
    gtk_window_set_title(GTK_WINDOW(it->second->window), title.c_str());
    return std::nullopt;
  }

  // GTK measures in application pixels; pages get physical ones.
  Result<WindowInfo> window_info(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return error_text("no window with the label `" + label + "`");
    GtkWidget* widget = it->second->window;
    GtkWindow* window = GTK_WINDOW(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    WindowInfo info;
    info.scale_factor = scale;

    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    info.inner_width = info.outer_width = width * scale;
    info.inner_height = info.outer_height = height * scale;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (gdk) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      info.inner_x = x * scale;
      info.inner_y = y * scale;
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      info.outer_x = frame.x * scale;
      info.outer_y = frame.y * scale;
      info.outer_width = std::max(frame.width, width) * scale;
      info.outer_height = std::max(frame.height, height) * scale;
      GdkDisplay* display = gdk_window_get_display(gdk);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk))
        info.monitor = monitor_info(display, monitor);
    }
    info.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    info.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    info.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    info.maximized = gtk_window_is_maximized(window);
    info.focused = gtk_window_is_active(window);
    info.decorated = gtk_window_get_decorated(window);
    info.resizable = gtk_window_get_resizable(window);
    info.maximizable = info.resizable;  // GTK maximizes whatever it may resize
    info.minimizable = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
    info.closable = gtk_window_get_deletable(window);
    info.visible = gtk_widget_get_visible(widget) && !info.minimized;
    info.enabled = gtk_widget_is_sensitive(widget);
    info.theme = theme();

    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(it->second->view), &view);
    if (gtk_widget_get_realized(GTK_WIDGET(it->second->view))) {
      info.webview_x = view.x * scale;
      info.webview_y = view.y * scale;
      info.webview_width = view.width * scale;
      info.webview_height = view.height * scale;
    } else {
      info.webview_width = info.inner_width;
      info.webview_height = info.inner_height;
    }
    return info;
  }

  std::vector<std::string> window_labels() override { return order_; }

  MonitorList monitors() override {
    MonitorList list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (!monitor) continue;
      if (monitor == primary) list.primary = list.monitors.size();
      list.monitors.push_back(monitor_info(display, monitor));
    }
    // Without a primary display set, the first one is the primary.
    if (!list.primary && !list.monitors.empty()) list.primary = 0;
    return list;
  }

  std::optional<std::pair<double, double>> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return std::pair<double, double>(x * scale, y * scale);
  }

  std::optional<std::string> toggle_maximize(const std::string& label) override {
    GtkWindow* window = find(label);
    if (!window) return "no window with the label `" + label + "`";
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return std::nullopt;
  }

  std::optional<std::string> toggle_devtools(const std::string& label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return "no web view with the label `" + label + "`";
    WindowRec& rec = *it->second;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(rec.view);
    if (rec.devtools_open) {
      webkit_web_inspector_close(inspector);
      rec.devtools_open = false;
      return std::nullopt;
    }
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(rec.view), TRUE);
    if (!rec.inspector_connected) {
      connect(inspector, "closed", G_CALLBACK(on_inspector_closed), label);
      rec.inspector_connected = true;
    }
    webkit_web_inspector_show(inspector);
    rec.devtools_open = true;
    return std::nullopt;
  }

  std::optional<std::string> set_menu_bar(const std::string& label, std::optional<MenuView> menu) override {
    GtkWindow* window = find(label);
    if (!window) return "no window with the label `" + label + "`";
    gtk::set_menu_bar(*core_, window, label, menu);
    return std::nullopt;
  }

  std::optional<std::string> popup_menu(const std::string& label, MenuView menu,
                                        std::optional<std::pair<double, double>> at) override {
    GtkWindow* window = find(label);
    if (!window) return "no window with the label `" + label + "`";
    return gtk::popup_menu(*core_, window, label, menu, at);
  }

  std::optional<std::string> tray_unavailable() override { return gtk::tray_unavailable(); }
  std::optional<std::string> show_tray(const TrayView& tray) override { return gtk::show_tray(*core_, tray); }
  void remove_tray(const std::string& id) override { gtk::remove_tray(id); }

  GtkWindow* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
  }

 private:
  void connect(gpointer instance, const char* signal, GCallback callback, const std::string& label) {
    g_signal_connect_data(instance, signal, callback, new SignalCtx{this, label}, free_signal_ctx, GConnectFlags(0));
  }

  static MonitorInfo monitor_info(GdkDisplay* display, GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    MonitorInfo info;
    const char* model = gdk_monitor_get_model(monitor);
    if (model && *model) {
      info.name = model;
    } else {
      const int n = gdk_display_get_n_monitors(display);
      for (int i = 0; i < n; ++i)
        if (gdk_display_get_monitor(display, i) == monitor) info.name = "Monitor " + std::to_string(i + 1);
    }
    info.width = area.width * scale;
    info.height = area.height * scale;
    info.x = area.x * scale;
    info.y = area.y * scale;
    info.scale_factor = scale;
    return info;
  }

  // "dark" when the settings ask for a dark variant or name a dark theme.
  static std::optional<std::string> theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    std::string theme_name = name ? name : "";
    g_free(name);
    gchar* lower = g_ascii_strdown(theme_name.c_str(), -1);
    const bool dark_name = g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    return std::string(prefer_dark || dark_name ? "dark" : "light");
  }

  static void on_inspector_closed(WebKitWebInspector*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    auto it = ctx->backend->windows_.find(ctx->label);
    if (it != ctx->backend->windows_.end()) it->second->devtools_open = false;
  }

  void set_default_icon(AppCore& core, GtkWindow* window) {
    const auto& icon = core.context().default_window_icon;
    if (!icon || !icon->rgba || icon->width == 0 || icon->height == 0) return;
    const std::size_t need = std::size_t{icon->width} * icon->height * 4;
    if (icon->rgba_size < need) return;
    GBytes* bytes = g_bytes_new_static(icon->rgba, need);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                  static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }

  // ---- the loop and the exit ----

  static gboolean on_start(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (auto err = self->core_->run_setup()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    self->core_->fire_run_event({RunEvent::Kind::Ready, std::nullopt, {}});
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer data) {
    static_cast<GtkBackend*>(data)->begin_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
  }

  // The exit: ExitRequested (never held back), the remaining windows
  // destroyed, the loop ended; run() then fires Exit and ends the process.
  void begin_exit(std::optional<int> code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    core_->fire_run_event({RunEvent::Kind::ExitRequested, code, {}});
    for (const auto& label : std::vector<std::string>(order_))
      if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_destroy(it->second->window);
    gtk_main_quit();
  }

  // ---- window signals ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::CloseRequested});
    return FALSE;  // the window closes
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    GtkBackend* self = ctx->backend;
    const std::string label = ctx->label;  // ctx may go with the window's handlers
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(it->second->view),
                                         G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_script_message), nullptr);
    self->windows_.erase(it);
    std::erase(self->order_, label);
    self->core_->fire_window_event(Window{label}, WindowEvent{WindowEventKind::Destroyed});
    if (self->windows_.empty() && !self->exiting_) self->begin_exit(std::nullopt);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    auto it = ctx->backend->windows_.find(ctx->label);
    if (it == ctx->backend->windows_.end()) return FALSE;
    WindowRec& rec = *it->second;
    bool moved = event->x != rec.x || event->y != rec.y;
    bool resized = event->width != rec.width || event->height != rec.height;
    rec.x = event->x;
    rec.y = event->y;
    rec.width = event->width;
    rec.height = event->height;
    if (resized) ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::Resized});
    if (moved) ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::Moved});
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::Focused});
    return FALSE;
  }

  static void on_scale(GObject*, GParamSpec*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::ScaleFactorChanged});
  }

  static void on_theme(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    for (const auto& label : std::vector<std::string>(self->order_))
      self->core_->fire_window_event(Window{label}, WindowEvent{WindowEventKind::ThemeChanged});
  }

  // The page closed itself (window.close()): the window goes.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    if (GtkWindow* window = ctx->backend->find(ctx->label)) gtk_widget_destroy(GTK_WIDGET(window));
  }

  // A new document: the listeners of the one before it are gone.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) ctx->backend->core_->forget_window(ctx->label);
  }

  static void on_deliver_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);  // the page had no bridge (yet): nothing to deliver to
  }

  // ---- the program's own pages ----

  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    gchar* decoded = g_uri_unescape_string(raw_path && *raw_path ? raw_path : "/", nullptr);
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    if (path == "/") path = "/index.html";
    if (!path.empty()) bytes = self->core_->context().assets.get(path);

    int status = bytes ? 200 : 404;
    if (!bytes) {
      static constexpr std::string_view kNotFound = "not found";
      bytes.emplace(kNotFound.begin(), kNotFound.end());
    }
    GBytes* body = g_bytes_new(bytes->data(), bytes->size());
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
    g_bytes_unref(body);
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes->size())));
    webkit_uri_scheme_response_set_status(response.get(), status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), status == 200 ? mime_type_for(path) : "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ---- the bridge ----

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    ctx->backend->handle_message(ctx->label, value, reply);
    return TRUE;
  }

  // One call from the bridge world: "<document address>\n<JSON>", the JSON
  // being {"cmd": name, "args": value} or {"cmd": name, "bytes": base64}.
  void handle_message(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto refuse = [&](std::string text) { pending->send(false, "invalid page call: " + text); };
    if (!jsc_value_is_string(value)) return refuse("expected a message string");
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string_view message(data ? data : "", size);
    struct Unref {
      GBytes* b;
      ~Unref() { g_bytes_unref(b); }
    } unref{bytes};

    if (message.size() > kMaxCallBytes)
      return refuse("too large: " + std::to_string(message.size()) + " bytes, the limit is " +
                    std::to_string(kMaxCallBytes) + " bytes");
    auto newline = message.find('\n');
    if (newline == std::string_view::npos) return refuse("no document address");
    std::string address(message.substr(0, newline));

    boost::system::error_code ec;
    json::value parsed = json::parse(message.substr(newline + 1), ec);
    if (ec) return refuse("the message is not valid JSON (" + ec.message() + ")");
    json::object* call = parsed.if_object();
    const json::value* cmd = call ? call->if_contains("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) return refuse("no command name");

    InvokeBody body = json::value(json::object());
    if (const json::value* b64 = call->if_contains("bytes")) {
      auto decoded = b64->is_string() ? decode_base64(b64->as_string()) : std::nullopt;
      if (!decoded) return refuse("the byte payload is not valid base64");
      body = std::move(*decoded);
    } else if (json::value* args = call->if_contains("args")) {
      body = std::move(*args);
    }
    context::CallOrigin origin =
        is_app_url(address) ? context::CallOrigin::Local() : context::CallOrigin::Remote(std::move(address));
    core_->handle_page_call(
        PageCall{std::string(cmd->as_string()), std::move(body), label, label, std::move(origin),
                 InvokeResolver([pending](bool ok, std::string text) { pending->send(ok, std::move(text)); })});
  }

  AppCore* core_ = nullptr;
  WebKitUserScript* bridge_script_ = nullptr;                  // lives for the process
  WebKitUserScript* page_api_script_ = nullptr;                // lives for the process
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;  // main thread
  std::vector<std::string> order_;                             // main thread: labels in creation order
  bool exiting_ = false;                                       // main thread
  int exit_code_ = 0;                                          // main thread
};

}  // namespace

void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

GtkWindow* find_window(AppCore& core, const std::string& label) {
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  return backend ? backend->find(label) : nullptr;
}

}  // namespace fh::platform::gtk

namespace fh::platform {
std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace fh::platform
