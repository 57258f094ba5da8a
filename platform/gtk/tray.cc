// Tray icons through libayatana-appindicator3, and the tray host check on the session bus.
#include "platform/gtk/tray.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <memory>

#include "platform/base/gobject_ref.h"
#include "platform/gtk/menus.h"
#include "platform/services/image.h"

namespace fh::platform::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

struct Shown {
  GRef<AppIndicator> indicator;
  std::string icon_file;  // written for it; removed with it
  // What icon_file shows (menu changes bring the icon up to date too, and
  // write nothing when the picture is the same).
  std::shared_ptr<const Image> icon;
  std::string icon_dir;
};

std::map<std::string, Shown>& shown() {
  // Main thread. Never destroyed: icons still shown at exit go with the
  // process, not from a static destructor after the main loop has ended.
  static auto& trays = *new std::map<std::string, Shown>;
  return trays;
}

// Writes `pixbuf` as a PNG file of its own under `dir`; its path, or an error.
Result<std::string> write_icon(GdkPixbuf* pixbuf, const std::string& dir) {
  static unsigned counter = 0;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return error_text("cannot make the tray icon folder " + dir + ": " + g_strerror(errno));
  std::string path = dir + "/fernhollow-tray-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".png";
  GRef<GError> error;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", error.out(), nullptr))
    return error_text("cannot write the tray icon " + path + ": " + error_message(error));
  return Result<std::string>(boost::system::in_place_value, std::move(path));
}

std::string default_icon_dir(AppCore& core) {
  return std::string(g_get_user_runtime_dir()) + "/" + core.context().config.identifier;
}

}  // namespace

std::optional<std::string> tray_unavailable() {
  GRef<GError> error;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus)
    return "no tray host is running: the session bus cannot be reached (" + error_message(error) +
           "), so no StatusNotifier host can show a tray icon";
  GRef<GVariant> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
  if (!reply) return "no tray host is running: the session bus did not answer (" + error_message(error) + ")";
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  if (!owned)
    return std::string("no tray host is running: nothing on the session bus owns ") + kWatcher +
           ", so a tray icon cannot be shown on this desktop";
  return std::nullopt;
}

std::optional<std::string> show_tray(AppCore& core, const TrayView& tray) {
  auto& trays = shown();
  auto it = trays.find(tray.id);
  const bool fresh = it == trays.end();
  if (fresh) {
    std::string indicator_id = core.context().config.identifier + "-" + tray.id;
    GRef<AppIndicator> indicator(
        app_indicator_new(indicator_id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator) return std::string("the tray icon could not be made");
    it = trays.emplace(tray.id, Shown{std::move(indicator), {}, {}, {}}).first;
  }
  Shown& s = it->second;

  // The icon: the page's image, else the program's own window icon, as a file.
  const std::string dir = tray.temp_dir.empty() ? default_icon_dir(core) : tray.temp_dir;
  const bool same_icon = !s.icon_file.empty() && s.icon == tray.icon && s.icon_dir == dir;
  GRef<GdkPixbuf> pixbuf;
  if (same_icon) {
    // nothing to write
  } else if (tray.icon) {
    pixbuf = image_pixbuf(*tray.icon, 0);
  } else if (const auto& icon = core.context().default_window_icon;
             icon && icon->rgba && icon->width && icon->height &&
             icon->rgba_size >= std::size_t{icon->width} * icon->height * 4) {
    GRef<GBytes> bytes(g_bytes_new(icon->rgba, std::size_t{icon->width} * icon->height * 4));
    pixbuf.reset(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                           static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
  }
  std::string icon_name = same_icon ? s.icon_file : "application-x-executable";
  if (pixbuf) {
    auto path = write_icon(pixbuf.get(), dir);
    pixbuf.reset();
    if (!path) {
      // Refused: a shown icon stays as it was, a new one is not made.
      if (fresh) trays.erase(it);
      return path.error();
    }
    if (!s.icon_file.empty()) g_unlink(s.icon_file.c_str());
    s.icon_file = *path;
    s.icon = tray.icon;
    s.icon_dir = dir;
    icon_name = *path;
  }
  app_indicator_set_icon_full(s.indicator.get(), icon_name.c_str(), tray.tooltip.c_str());
  app_indicator_set_title(s.indicator.get(), tray.title.c_str());
  app_indicator_set_label(s.indicator.get(), tray.title.c_str(), nullptr);

  // A StatusNotifier item always has a menu; an empty one when none is set.
  MenuView none;
  none.kind = MenuKind::Menu;
  GtkWidget* menu = build_menu(core, tray.menu ? *tray.menu : none, std::nullopt, nullptr);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(s.indicator.get(), GTK_MENU(menu));  // takes the menu
  app_indicator_set_status(s.indicator.get(),
                           tray.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return std::nullopt;
}

void remove_tray(const std::string& id) {
  auto& trays = shown();
  auto it = trays.find(id);
  if (it == trays.end()) return;
  app_indicator_set_status(it->second.indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  if (!it->second.icon_file.empty()) g_unlink(it->second.icon_file.c_str());
  trays.erase(it);
}

}  // namespace fh::platform::gtk
