// The GTK 3 + WebKitGTK 4.1 backend: the event loop and the exit, and the
// windows with one web view each. Its other parts: the command bridge
// (command_bridge.h), the program's own pages (app_scheme.h), what windows
// and displays report (window_queries.h), the main thread (gtk_backend.h).
//
// Threads: everything GTK or WebKit happens on the main thread; the methods
// the Backend interface calls main-thread only check that they are there.
#include "platform/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/page_reply.h"
#include "platform/core/window_url.h"
#include "platform/gtk/app_scheme.h"
#include "platform/gtk/command_bridge.h"
#include "platform/gtk/display_watch.h"
#include "platform/gtk/gobject_ref.h"
#include "platform/gtk/menus.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/window_queries.h"

namespace fh::platform::gtk {

namespace {

// One window: a top-level holding a vertical box, the web view filling it
// (other widgets, a menu bar say, may be packed above the view).
struct WindowRec {
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkWidget* box = nullptr;     // the window's child
  WebKitWebView* view = nullptr;
  // Set by toggle_devtools when it shows the inspector. Cleared either by toggle_devtools closing
  // it or by the inspector's "closed" signal (on_inspector_closed), so the next toggle knows which
  // way to go.
  bool devtools_open = false;
  // Keeps the inspector's "closed" handler from being connected more than once. The inspector
  // object is fetched again on each toggle, but it is the same one for a given view.
  bool inspector_connected = false;
  // The sentinels G_MININT and -1 mean that no configure-event has been seen yet. The first event
  // therefore always differs from them and fires both Resized and Moved. For example, x=0, y=0,
  // 800x600 against G_MININT and -1 gives moved=true and resized=true.
  int x = G_MININT, y = G_MININT, width = -1, height = -1;
};

// Declared early because SignalCtx holds a pointer to it.
class GtkBackend;

// User data of every signal handler: which backend, which window. Windows
// are looked up by label, so a late signal finds nothing instead of freed
// memory.
struct SignalCtx {
  // Each connected handler gets its own SignalCtx. It is freed by free_signal_ctx when GLib drops
  // that handler.
  GtkBackend* backend;
  std::string label;
};
// Passed to g_signal_connect_data as the destroy notify, so each SignalCtx is deleted exactly
// once: when its handler is disconnected or its instance is finalized.
void free_signal_ctx(gpointer data, GClosure*) { delete static_cast<SignalCtx*>(data); }

// The shared error text for a label that names no window.
std::string no_window(const std::string& label) { return "no window with the label `" + label + "`"; }

// Implements Backend on GTK. Every window is keyed by its label in windows_, and signal handlers
// find their window through that map. The bridge_ member is empty until init has got past
// gtk_init_check.
class GtkBackend : public Backend {
 public:
  // The order matters here. The main thread is recorded first. GTK must be initialised before
  // watch_display_closing (which display_watch.h requires), and the app scheme is registered
  // before the bridge exists and can make views. If there is no display, init returns early and
  // bridge_ stays empty.
  std::optional<std::string> init(AppCore& core) override {
    core_ = &core;
    set_main_thread();
    if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open a display: GTK could not be initialised");
    watch_display_closing(core);

    GtkSettings* settings = gtk_settings_get_default();
    // The settings signals get the backend itself as user data, not a SignalCtx. on_theme then
    // fires ThemeChanged for every window.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme), this);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), this);

    WebKitWebContext* web = webkit_web_context_get_default();
    register_app_scheme(web, core);
    bridge_.emplace(core, web);
    return std::nullopt;
  }

  [[noreturn]] void run(AppCore& core) override {
    assert_main_thread("Backend::run");
    // The signals are watched as GLib sources, so on_signal runs inside the main loop rather than
    // in signal-handler context.
    g_unix_signal_add(SIGINT, on_signal, this);
    g_unix_signal_add(SIGTERM, on_signal, this);
    // The high-priority idle source runs on_start once, as soon as gtk_main starts dispatching,
    // ahead of default-priority work.
    g_idle_add_full(G_PRIORITY_HIGH, on_start, this, nullptr);
    gtk_main();
    // gtk_main returns only after begin_exit has called gtk_main_quit, so exit_code_ holds the
    // code begin_exit chose.
    core.fire_run_event({RunEvent::Kind::Exit, exit_code_, {}});
    std::fflush(nullptr);
    // Worker threads may still be busy; static destructors must not race them.
    std::_Exit(exit_code_);
  }

  Result<Window> create_window(AppCore& core, const WindowConfig& config) override {
    if (!on_main_thread()) return error_text("windows can only be created on the main thread");
    auto url = resolve_window_url(config.url);
    if (!url) return error_text(url.error());
    // Duplicate labels are refused before any view or widget exists, so a refusal leaves nothing
    // behind.
    if (windows_.count(config.label))
      return error_text("a window with the label `" + config.label + "` already exists");

    WebKitWebView* view = bridge_->create_view(config.label);
    if (!view) return error_text("the web view's command bridge could not be registered");
    // create_view returns a floating view. ref_sink turns that into the reference view_ref holds.
    // The box then adds its own reference, and view_ref drops ours at scope end, which leaves the
    // box as owner.
    g_object_ref_sink(view);  // ours until the box takes it
    GRef<WebKitWebView> view_ref(view);
    // A page that names no character set is read as UTF-8 (the error page
    // is a data address without one, and so may be a page of the server).
    webkit_settings_set_default_charset(webkit_web_view_get_settings(view), "utf-8");

    auto rec = std::make_unique<WindowRec>();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    // Adding 0.5 before truncating rounds non-negative sizes to the nearest pixel. For example,
    // 799.6 becomes 800.1 and then 800.
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(config.width + 0.5),
                                static_cast<int>(config.height + 0.5));
    if (config.min_size) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(config.min_size->first + 0.5);
      geometry.min_height = static_cast<int>(config.min_size->second + 0.5);
      // Only the minimum size is hinted; the base geometry is ignored because GDK_HINT_MIN_SIZE is
      // the only flag.
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    set_default_icon(core, GTK_WINDOW(window));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The view is packed at the end, with expand and fill, so it takes all the remaining space.
    // Widgets packed from the start, such as a menu bar, sit above it.
    gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    rec->window = window;
    rec->box = box;
    rec->view = view;
    // Every connect allocates a fresh SignalCtx carrying the label, not the WindowRec, so a signal
    // arriving after the window is gone finds nothing.
    connect(window, "delete-event", G_CALLBACK(on_delete), config.label);
    connect(window, "destroy", G_CALLBACK(on_destroy), config.label);
    connect(window, "configure-event", G_CALLBACK(on_configure), config.label);
    connect(window, "focus-in-event", G_CALLBACK(on_focus), config.label);
    connect(window, "focus-out-event", G_CALLBACK(on_focus), config.label);
    connect(window, "notify::scale-factor", G_CALLBACK(on_scale), config.label);
    connect(view, "close", G_CALLBACK(on_view_close), config.label);
    connect(view, "load-changed", G_CALLBACK(on_load_changed), config.label);
    // The window must be in windows_ before set_menu_bar runs, because set_menu_bar looks it up
    // with find(label).
    windows_.emplace(config.label, std::move(rec));
    order_.push_back(config.label);
    set_menu_bar(config.label, core.menus().menu_bar(config.label));

    // The load starts before the window is shown. load-changed handlers are already connected, so
    // the first commit is seen.
    webkit_web_view_load_uri(view, url->c_str());
    gtk_widget_show_all(window);
    return Window{config.label};
  }

  void deliver_event(const std::string& label, const std::string& event, const std::string& payload) override {
    // Passes straight through to the bridge, which accepts events on any thread.
    bridge_->deliver_event(label, event, payload);
  }

  void request_exit(int code) override {
    // begin_exit touches GTK, so it is run on the main thread whatever thread asked for the exit.
    post_to_main([this, code] { begin_exit(code); });
  }

  void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  Result<std::string> window_title(const std::string& label) override {
    assert_main_thread("Backend::window_title");
    GtkWindow* window = find(label);
    if (!window) return error_text(no_window(label));
    const char* title = gtk_window_get_title(window);
    // gtk_window_get_title gives null when no title is set; that case is returned as an empty
    // string.
    return Result<std::string>(boost::system::in_place_value, title ? title : "");
  }

  std::optional<std::string> set_window_title(const std::string& label, const std::string& title) override {
    assert_main_thread("Backend::set_window_title");
    GtkWindow* window = find(label);
    if (!window) return no_window(label);
    gtk_window_set_title(window, title.c_str());
    return std::nullopt;
  }

  Result<WindowInfo> window_info(const std::string& label) override {
    assert_main_thread("Backend::window_info");
    auto it = windows_.find(label);
    if (it == windows_.end()) return error_text(no_window(label));
    return gtk::window_info(it->second->window, it->second->view);
  }

  std::vector<std::string> window_labels() override {
    assert_main_thread("Backend::window_labels");
    // Returns a copy of the labels in creation order.
    return order_;
  }

  MonitorList monitors() override {
    assert_main_thread("Backend::monitors");
    return gtk::monitors();
  }

  std::optional<std::pair<double, double>> cursor_position() override {
    assert_main_thread("Backend::cursor_position");
    return gtk::cursor_position();
  }

  std::optional<std::string> toggle_maximize(const std::string& label) override {
    assert_main_thread("Backend::toggle_maximize");
    GtkWindow* window = find(label);
    if (!window) return no_window(label);
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return std::nullopt;
  }

  std::optional<std::string> toggle_devtools(const std::string& label) override {
    assert_main_thread("Backend::toggle_devtools");
    auto it = windows_.find(label);
    // The same check as find, but it needs the WindowRec for the view and the devtools flags.
    if (it == windows_.end()) return "no web view with the label `" + label + "`";
    WindowRec& rec = *it->second;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(rec.view);
    if (rec.devtools_open) {
      webkit_web_inspector_close(inspector);
      rec.devtools_open = false;
      return std::nullopt;
    }
    // Developer extras are switched on before showing the inspector; they stay on after it is
    // closed.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(rec.view), TRUE);
    if (!rec.inspector_connected) {
      connect(inspector, "closed", G_CALLBACK(on_inspector_closed), label);
      rec.inspector_connected = true;
    }
    webkit_web_inspector_show(inspector);
    rec.devtools_open = true;
    return std::nullopt;
  }

  // There is no main-thread assertion here. create_window calls this itself for a new window's
  // menu bar.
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

  void update_menu_entry(const MenuView& entry) override { gtk::update_menu_entry(entry); }
  std::optional<std::string> tray_unavailable() override { return gtk::tray_unavailable(); }
  void prepare_tray_icon(const TrayView& tray, std::function<void(std::optional<std::string>)> ready) override {
    assert_main_thread("Backend::prepare_tray_icon");
    gtk::prepare_tray_icon(*core_, tray, std::move(ready));
  }
  std::optional<std::string> show_tray(const TrayView& tray) override { return gtk::show_tray(*core_, tray); }
  void remove_tray(const std::string& id) override { gtk::remove_tray(id); }

  // Returns nullptr for an unknown label. Signal handlers and the exported find_window use that to
  // skip windows already destroyed.
  GtkWindow* find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : GTK_WINDOW(it->second->window);
  }

  // Both counters read 0 before init has created the bridge.
  std::uint64_t event_script_calls() const { return bridge_ ? bridge_->event_script_calls() : 0; }
  std::uint64_t reply_requests() const { return bridge_ ? bridge_->reply_requests() : 0; }
  CommandBridge& bridge() { return *bridge_; }

 private:
  void connect(gpointer instance, const char* signal, GCallback callback, const std::string& label) {
    g_signal_connect_data(instance, signal, callback, new SignalCtx{this, label}, free_signal_ctx, GConnectFlags(0));
  }

  static void on_inspector_closed(WebKitWebInspector*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    auto it = ctx->backend->windows_.find(ctx->label);
    if (it != ctx->backend->windows_.end()) it->second->devtools_open = false;
  }

  void set_default_icon(AppCore& core, GtkWindow* window) {
    const auto& icon = core.context().default_window_icon;
    // A missing icon, a zero dimension or an undersized buffer means the window simply gets no
    // icon.
    if (!icon || !icon->rgba || icon->width == 0 || icon->height == 0) return;
    // Four bytes per RGBA pixel, computed in size_t. For example, a 32x32 icon needs 4096 bytes.
    const std::size_t need = std::size_t{icon->width} * icon->height * 4;
    if (icon->rgba_size < need) return;
    // g_bytes_new_static wraps the buffer without copying it, so icon->rgba has to stay valid for
    // as long as the window's pixbuf uses it.
    GRef<GBytes> bytes(g_bytes_new_static(icon->rgba, need));
    // The arguments describe 8-bit RGBA with alpha, and the rowstride is width*4 because rows are
    // tightly packed.
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                     static_cast<int>(icon->width * 4)));
    gtk_window_set_icon(window, pixbuf.get());
  }

  // ---- the loop and the exit ----

  static gboolean on_start(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    // If setup fails, the process ends with status 1 without firing ExitRequested or Exit. Ready
    // fires only after setup has succeeded.
    if (auto err = self->core_->run_setup()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
      std::fflush(nullptr);
      std::_Exit(1);
    }
    self->core_->fire_run_event({RunEvent::Kind::Ready, std::nullopt, {}});
    // G_SOURCE_REMOVE makes the idle source run only once.
    return G_SOURCE_REMOVE;
  }

  static gboolean on_signal(gpointer data) {
    // A signal exits with code 0, and ExitRequested carries no code.
    static_cast<GtkBackend*>(data)->begin_exit(std::nullopt);
    // The watch stays installed; a later SIGINT or SIGTERM reaches begin_exit, which returns at
    // once.
    return G_SOURCE_CONTINUE;
  }

  // The exit: ExitRequested (never held back), the remaining windows
  // destroyed, the loop ended; run() then fires Exit and ends the process.
  void begin_exit(std::optional<int> code) {
    // begin_exit can be reached again, because destroying the last window below enters on_destroy.
    // This guard and the !exiting_ check in on_destroy keep ExitRequested to a single firing.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    core_->fire_run_event({RunEvent::Kind::ExitRequested, code, {}});
    // The loop iterates over a copy of order_, because each gtk_widget_destroy runs on_destroy,
    // which erases from order_.
    for (const auto& label : std::vector<std::string>(order_))
      if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_destroy(it->second->window);
    gtk_main_quit();
  }

  // ---- window signals ----

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::CloseRequested});
    // Returning FALSE lets GTK's default handler destroy the window, so CloseRequested can only
    // observe the close, not stop it.
    return FALSE;  // the window closes
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    GtkBackend* self = ctx->backend;
    const std::string label = ctx->label;  // ctx may go with the window's handlers
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    // The bridge is told first, so no call or event reaches the view while the window's record is
    // removed.
    self->bridge_->view_destroyed(label);
    self->windows_.erase(it);
    std::erase(self->order_, label);
    self->core_->fire_window_event(Window{label}, WindowEvent{WindowEventKind::Destroyed});
    // When the user closes the last window, the program exits with code 0. During begin_exit this
    // is skipped, because the exit is already under way.
    if (self->windows_.empty() && !self->exiting_) self->begin_exit(std::nullopt);
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    auto it = ctx->backend->windows_.find(ctx->label);
    if (it == ctx->backend->windows_.end()) return FALSE;
    WindowRec& rec = *it->second;
    // The geometry is compared with the last configure-event. Resized fires before Moved, and an
    // event that changes neither fires nothing.
    bool moved = event->x != rec.x || event->y != rec.y;
    bool resized = event->width != rec.width || event->height != rec.height;
    rec.x = event->x;
    rec.y = event->y;
    rec.width = event->width;
    rec.height = event->height;
    if (resized) ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::Resized});
    if (moved) ctx->backend->core_->fire_window_event(Window{ctx->label}, WindowEvent{WindowEventKind::Moved});
    // Returning FALSE lets other handlers and GTK's own handling of the event go on.
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEvent*, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    // The same handler serves focus-in and focus-out, so Focused fires for both.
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
    // If the window is already gone, find returns nullptr and nothing happens.
    if (GtkWindow* window = ctx->backend->find(ctx->label)) gtk_widget_destroy(GTK_WIDGET(window));
  }

  // A new document: the listeners, queued events and parked replies of the
  // one before it are gone.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* ctx = static_cast<SignalCtx*>(data);
    // Only a commit means the old document has been replaced; the started and redirected stages
    // still belong to it.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    ctx->backend->core_->forget_window(ctx->label);
    ctx->backend->bridge_->document_changed(ctx->label);
  }

  AppCore* core_ = nullptr;
  // Held in an optional because CommandBridge cannot be copied and needs the web context, which
  // exists only after GTK is initialised in init.
  std::optional<CommandBridge> bridge_;                        // from init on
  std::map<std::string, std::unique_ptr<WindowRec>> windows_;  // main thread
  std::vector<std::string> order_;                             // main thread: labels in creation order
  bool exiting_ = false;                                       // main thread
  int exit_code_ = 0;                                          // main thread
};

}  // namespace

GtkWindow* find_window(AppCore& core, const std::string& label) {
  // dynamic_cast yields nullptr when the core runs another backend, so these helpers return their
  // empty values instead.
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  return backend ? backend->find(label) : nullptr;
}

std::uint64_t event_script_calls(AppCore& core) {
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  return backend ? backend->event_script_calls() : 0;
}

std::uint64_t reply_requests(AppCore& core) {
  // Main thread only, because the bridge's reply_requests_ is not atomic.
  assert_main_thread("reply_requests");
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  return backend ? backend->reply_requests() : 0;
}

void set_parked_limits_for_test(AppCore& core, const ParkedLimits& limits) {
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  if (backend) backend->bridge().set_parked_limits(limits);
}

std::string park_reply_for_test(AppCore& core, const std::string& label, const std::string& origin, std::string text) {
  assert_main_thread("park_reply_for_test");
  auto* backend = dynamic_cast<GtkBackend*>(&core.backend());
  // The text is wrapped as a plain string reply. An empty token is returned when the backend is
  // not GTK.
  return backend ? backend->bridge().park(label, origin, PageReply::string(std::move(text))) : std::string();
}

}  // namespace fh::platform::gtk

namespace fh::platform {
// The backend is constructed here but does nothing until init is called.
std::unique_ptr<Backend> make_backend() { return std::make_unique<gtk::GtkBackend>(); }
}  // namespace fh::platform
