// Menus of the GTK backend: copies of the menu model (MenuView) built into
// GTK menu bars and context menus. Entries report activations to
// AppCore::menu_item_activated; predefined entries do their own thing in the
// window they were chosen in. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/base/gobject_ref.h"
#include "platform/core/app_core.h"

namespace fh::platform::gtk {

// Puts `menu` as the menu bar at the top of `window`'s content, a vertical
// GtkBox that holds the web view (the backend makes it so), replacing the
// one there; nullopt takes it away. The entries' accelerators work in the
// window while the bar is shown (those of the predefined editing entries
// only show: the web view handles those keys itself).
void set_menu_bar(AppCore& core, GtkWindow* window, const std::string& label, const std::optional<MenuView>& menu);

// Pops `menu`'s entries up as a context menu in `window`, at `at` (logical
// pixels in the web view) or else at the pointer. An error text when the
// window is not on screen.
std::optional<std::string> popup_menu(AppCore& core, GtkWindow* window, const std::string& label, const MenuView& menu,
                                      std::optional<std::pair<double, double>> at);

// A GtkMenu of `menu`'s entries (floating). `window`: the label reported
// with activations (nullopt: a tray icon's menu).
GtkWidget* build_menu(AppCore& core, const MenuView& menu, const std::optional<std::string>& window,
                      GtkAccelGroup* accel_group);

// Brings every menu item built for the entry `entry.rid` (menu bars, context
// and tray menus alike) up to date with `entry`'s own properties.
void update_menu_entry(const MenuView& entry);

// A GdkPixbuf of `image`, scaled to fit `size` pixels
// square when larger (0: kept as it is).
GRef<GdkPixbuf> image_pixbuf(const Image& image, int size);

}  // namespace fh::platform::gtk
