// What the window service reads of windows and displays: geometry, state,
// theme, monitors and the pointer, in physical pixels. Main thread.
#include "platform/gtk/window_queries.h"

#include <algorithm>
#include <string>

#include "platform/base/gobject_ref.h"

namespace fh::platform::gtk {

namespace {

// Converts a monitor's geometry from GDK's application pixels to physical pixels by multiplying by
// its scale factor. For example, a 1280x720 area at (1280, 0) on a scale-2 monitor becomes
// 2560x1440 at (2560, 0).
MonitorInfo monitor_info(GdkDisplay* display, GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  MonitorInfo info;
  const char* model = gdk_monitor_get_model(monitor);
  if (model && *model) {
    info.name = model;
  } else {
    // Without a model string, the name is the monitor's 1-based position on the display, such as
    // "Monitor 2". If the monitor is not among the display's monitors, the name stays empty.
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

}  // namespace

// Either signal makes the theme dark: the prefer-dark setting, or a theme name ending in "-dark"
// or ":dark" in any case. For example, "Adwaita-Dark" lowers to "adwaita-dark" and gives "dark".
std::optional<std::string> theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gboolean prefer_dark = FALSE;
  GCharPtr name;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", name.out(), nullptr);
  // A theme name that is not set is taken as the empty string, which matches neither suffix.
  GCharPtr lower(g_ascii_strdown(name ? name.get() : "", -1));
  const bool dark_name = g_str_has_suffix(lower.get(), "-dark") || g_str_has_suffix(lower.get(), ":dark");
  return std::string(prefer_dark || dark_name ? "dark" : "light");
}

// GTK measures in application pixels; pages get physical ones.
WindowInfo window_info(GtkWidget* widget, WebKitWebView* webview) {
  GtkWindow* window = GTK_WINDOW(widget);
  const int scale = gtk_widget_get_scale_factor(widget);
  WindowInfo info;
  info.scale_factor = scale;

  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  // Inner and outer start equal. Outer is replaced below from the frame extents only when the
  // GdkWindow exists.
  info.inner_width = info.outer_width = width * scale;
  info.inner_height = info.outer_height = height * scale;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Without a GdkWindow the state is empty, so fullscreen, minimized and always_on_top read false,
  // and position and monitor keep their defaults.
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
    // The max keeps the outer size at least the content size when the frame extents come out
    // smaller.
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
  // A minimized window counts as not visible even while its widget is shown.
  info.visible = gtk_widget_get_visible(widget) && !info.minimized;
  info.enabled = gtk_widget_is_sensitive(widget);
  info.theme = theme();

  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(webview), &view);
  // The web view's allocation is used only once the view is realized. Before that, the view is
  // taken to fill the inner area at offset zero.
  if (gtk_widget_get_realized(GTK_WIDGET(webview))) {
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

MonitorList monitors() {
  MonitorList list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    // The index is taken before push_back, so it equals the position the primary monitor's entry
    // gets.
    if (monitor == primary) list.primary = list.monitors.size();
    list.monitors.push_back(monitor_info(display, monitor));
  }
  // Without a primary display set, the first one is the primary.
  if (!list.primary && !list.monitors.empty()) list.primary = 0;
  return list;
}

// The pointer position is scaled by the monitor under it, or by 1 when no monitor lies at that
// point. For example, (100, 50) on a scale-2 monitor gives (200, 100).
std::optional<std::pair<double, double>> cursor_position() {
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

}  // namespace fh::platform::gtk
