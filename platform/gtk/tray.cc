// Tray icons through libayatana-appindicator3, and the tray host check on the session bus.
#include "platform/gtk/tray.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <map>
#include <memory>

#include "platform/base/gobject_ref.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/menus.h"
#include "platform/runtime/runtime.h"
#include "platform/services/image.h"

namespace fh::platform::gtk {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// A tray icon's picture: the page's image (else the program's own window
// icon) written as a PNG file in a folder, since a StatusNotifier host reads
// pictures by file name. No file: the generic icon.
struct Picture {
  std::shared_ptr<const Image> icon;
  std::string dir;
  std::string file;
  bool shows(const std::shared_ptr<const Image>& i, const std::string& d) const { return icon == i && dir == d; }
};

struct Shown {
  GRef<AppIndicator> indicator;
  // Written for it and removed with it. Menu changes bring the icon up to
  // date too, and write nothing when the picture is the same.
  Picture picture;
};

// Main thread. Never destroyed: icons still shown at exit go with the
// process, not from a static destructor after the main loop has ended.
std::map<std::string, Shown>& shown() {
  static auto& trays = *new std::map<std::string, Shown>;
  return trays;
}
// Pictures made ready by prepare_tray_icon and not shown yet, by tray id.
std::map<std::string, Picture>& ready() {
  static auto& pictures = *new std::map<std::string, Picture>;
  return pictures;
}

// Removes a picture's file on the blocking pool: its folder may be slow.
void remove_file_later(std::string file) {
  if (file.empty()) return;
  boost::asio::post(rt::blocking_pool(), [file = std::move(file)] { g_unlink(file.c_str()); });
}

// Writes `pixbuf` as a PNG file of its own under `dir`; its path, or an
// error. Blocking pool: the folder may be slow, the picture large.
Result<std::string> write_icon(GdkPixbuf* pixbuf, const std::string& dir) {
  static std::atomic<unsigned> counter = 0;
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return error_text("cannot make the tray icon folder " + dir + ": " + g_strerror(errno));
  std::string path = dir + "/fernhollow-tray-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".png";
  GRef<GError> error;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", error.out(), nullptr)) {
    g_unlink(path.c_str());  // no partial file
    return error_text("cannot write the tray icon " + path + ": " + error_message(error));
  }
  return Result<std::string>(boost::system::in_place_value, std::move(path));
}

// The picture of `icon` (else of `fallback`, else the generic icon) as a
// file in `dir`. Blocking pool.
Result<Picture> make_picture(std::shared_ptr<const Image> icon, std::optional<context::IconImage> fallback,
                             std::string dir) {
  GRef<GdkPixbuf> pixbuf;
  if (icon) {
    pixbuf = image_pixbuf(*icon, 0);
  } else if (fallback) {
    GRef<GBytes> bytes(g_bytes_new(fallback->rgba, std::size_t{fallback->width} * fallback->height * 4));
    pixbuf.reset(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(fallback->width),
                                           static_cast<int>(fallback->height), static_cast<int>(fallback->width * 4)));
  }
  std::string file;
  if (pixbuf) {
    auto written = write_icon(pixbuf.get(), dir);
    if (!written) return ErrorText{written.error()};
    file = std::move(*written);
  }
  return Picture{std::move(icon), std::move(dir), std::move(file)};
}

std::string icon_dir(AppCore& core, const TrayView& tray) {
  if (!tray.temp_dir.empty()) return tray.temp_dir;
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

void prepare_tray_icon(AppCore& core, const TrayView& tray, std::function<void(std::optional<std::string>)> ready_fn) {
  const std::string dir = icon_dir(core, tray);
  if (auto it = shown().find(tray.id); it != shown().end() && it->second.picture.shows(tray.icon, dir))
    return ready_fn(std::nullopt);
  if (auto it = ready().find(tray.id); it != ready().end() && it->second.shows(tray.icon, dir))
    return ready_fn(std::nullopt);
  std::optional<context::IconImage> fallback;
  if (!tray.icon)
    if (const auto& icon = core.context().default_window_icon;
        icon && icon->rgba && icon->width && icon->height &&
        icon->rgba_size >= std::size_t{icon->width} * icon->height * 4)
      fallback = *icon;
  // Made ready: kept for show_tray, in place of one made ready before.
  auto keep = [id = tray.id, ready_fn = std::move(ready_fn)](Result<Picture> picture) {
    if (!picture) return ready_fn(picture.error());
    auto& pictures = ready();
    if (auto it = pictures.find(id); it != pictures.end()) remove_file_later(std::move(it->second.file));
    pictures[id] = std::move(*picture);
    ready_fn(std::nullopt);
  };
  if (!tray.icon && !fallback) return keep(Picture{nullptr, dir, {}});  // the generic icon: no file
  // Copying the pixels, encoding them and writing the file take time that
  // grows with the picture, in a folder the page may choose: on the pool.
  boost::asio::post(rt::blocking_pool(), [icon = tray.icon, fallback, dir, keep = std::move(keep)]() mutable {
    Result<Picture> picture = error_text("internal error");
    try {
      picture = make_picture(std::move(icon), fallback, std::move(dir));
    } catch (const std::exception& e) {
      picture = error_text(std::string("cannot write the tray icon: ") + e.what());
    }
    post_to_main([picture = std::move(picture), keep = std::move(keep)]() mutable { keep(std::move(picture)); });
  });
}

std::optional<std::string> show_tray(AppCore& core, const TrayView& tray) {
  auto& trays = shown();
  auto it = trays.find(tray.id);
  const std::string dir = icon_dir(core, tray);
  auto next = ready().find(tray.id);
  const bool same = it != trays.end() && it->second.picture.shows(tray.icon, dir);
  if (!same && (next == ready().end() || !next->second.shows(tray.icon, dir)))
    return "the tray icon " + tray.id + " has no picture ready to show";
  if (it == trays.end()) {
    std::string indicator_id = core.context().config.identifier + "-" + tray.id;
    GRef<AppIndicator> indicator(
        app_indicator_new(indicator_id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    if (!indicator) return std::string("the tray icon could not be made");
    it = trays.emplace(tray.id, Shown{std::move(indicator), {}}).first;
  }
  Shown& s = it->second;
  if (!same) {
    remove_file_later(std::move(s.picture.file));
    s.picture = std::move(next->second);
    ready().erase(next);
  }
  const std::string& icon_name = s.picture.file.empty() ? std::string("application-x-executable") : s.picture.file;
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
  if (auto it = ready().find(id); it != ready().end()) {
    remove_file_later(std::move(it->second.file));
    ready().erase(it);
  }
  auto& trays = shown();
  auto it = trays.find(id);
  if (it == trays.end()) return;
  app_indicator_set_status(it->second.indicator.get(), APP_INDICATOR_STATUS_PASSIVE);
  remove_file_later(std::move(it->second.picture.file));
  trays.erase(it);
}

}  // namespace fh::platform::gtk
