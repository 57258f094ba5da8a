// Menus as GTK widgets: window and application menu bars, context menus, accelerators.
#include "platform/gtk/menus.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/gtk/gtk_backend.h"
#include "platform/core/image.h"

namespace fh::platform::gtk {

namespace {

constexpr const char* kMenuBarKey = "fernhollow-menu-bar";
constexpr const char* kAccelKey = "fernhollow-accel-group";
constexpr int kIconSize = 16;

// What an entry's "activate" handler needs; freed with the handler.
struct EntryCtx {
  AppCore* core;
  ResourceId rid;
  std::optional<std::string> window;
  bool predefined;
  PredefinedItem action;
};
void free_entry_ctx(gpointer data, GClosure*) { delete static_cast<EntryCtx*>(data); }

WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* box = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  if (!box || !GTK_IS_CONTAINER(box)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  WebKitWebView* view = nullptr;
  for (GList* it = children; it; it = it->next)
    if (WEBKIT_IS_WEB_VIEW(it->data)) view = WEBKIT_WEB_VIEW(it->data);
  g_list_free(children);
  return view;
}

void run_predefined(const EntryCtx& ctx) {
  GtkWindow* window = ctx.window ? find_window(*ctx.core, *ctx.window) : nullptr;
  WebKitWebView* view = web_view_of(window);
  auto edit = [&](const char* command) {
    if (view) webkit_web_view_execute_editing_command(view, command);
  };
  switch (ctx.action) {
    case PredefinedItem::Separator:
      break;
    case PredefinedItem::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case PredefinedItem::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case PredefinedItem::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case PredefinedItem::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case PredefinedItem::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case PredefinedItem::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case PredefinedItem::Minimize:
      if (window) gtk_window_iconify(window);
      break;
    case PredefinedItem::Maximize:
      if (window && gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else if (window)
        gtk_window_maximize(window);
      break;
    case PredefinedItem::Fullscreen:
      if (GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr) {
        if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)
          gtk_window_unfullscreen(window);
        else
          gtk_window_fullscreen(window);
      }
      break;
    case PredefinedItem::CloseWindow:
      if (window) gtk_window_close(window);
      break;
    case PredefinedItem::Quit:
      ctx.core->backend().request_exit(0);
      break;
    case PredefinedItem::About: {
      const auto& context = ctx.core->context();
      gtk_show_about_dialog(window, "program-name", context.package_info.name.c_str(), "version",
                            context.config.version.c_str(), nullptr);
      break;
    }
  }
}

gboolean run_activation(gpointer data) {
  const auto& ctx = *static_cast<EntryCtx*>(data);
  if (ctx.predefined)
    run_predefined(ctx);
  else
    ctx.core->menu_item_activated(ctx.rid, ctx.window);
  return G_SOURCE_REMOVE;
}

// What an entry does runs once the menu is through with the activation: it
// may rebuild the menu bar (a check entry's new state) or close the window
// that holds it.
void on_activate(GtkMenuItem*, gpointer data) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_activation, new EntryCtx(*static_cast<EntryCtx*>(data)),
                  [](gpointer p) { delete static_cast<EntryCtx*>(p); });
}

// The accelerator as GTK takes it; false when GDK knows no such key.
bool gdk_accelerator(const Accelerator& a, guint& key, GdkModifierType& mods) {
  key = gdk_keyval_from_name(a.key.c_str());
  if (key == GDK_KEY_VoidSymbol || key == 0) return false;
  int m = 0;
  if (a.control) m |= GDK_CONTROL_MASK;
  if (a.shift) m |= GDK_SHIFT_MASK;
  if (a.alt) m |= GDK_MOD1_MASK;
  if (a.super) m |= GDK_SUPER_MASK;
  mods = GdkModifierType(m);
  return true;
}

bool is_editing(const MenuView& v) {
  if (v.kind != MenuKind::Predefined) return false;
  switch (v.predefined) {
    case PredefinedItem::Copy:
    case PredefinedItem::Cut:
    case PredefinedItem::Paste:
    case PredefinedItem::SelectAll:
    case PredefinedItem::Undo:
    case PredefinedItem::Redo:
      return true;
    default:
      return false;
  }
}

// What an entry's widgets are, for updates in place: kept on the menu item.
struct EntryWidgets {
  ResourceId rid = 0;
  MenuKind kind = MenuKind::Item;
  bool editing = false;        // a predefined editing entry: its accelerator only shows
  GtkWidget* label = nullptr;  // the item's GtkAccelLabel
  GtkWidget* image = nullptr;  // an icon entry's GtkImage
  GRef<GtkAccelGroup> accel_group;  // where its accelerator works (none in context and tray menus)
  gulong activate_handler = 0;
  guint key = 0;  // the accelerator added to accel_group; 0: none
  GdkModifierType mods{};
};
constexpr const char* kEntryKey = "fernhollow-menu-entry";

// The menu items built for each entry, by rid, while they exist. Main thread.
std::unordered_map<ResourceId, std::vector<GtkWidget*>>& entry_items() {
  static auto& items = *new std::unordered_map<ResourceId, std::vector<GtkWidget*>>;
  return items;
}

void on_entry_destroyed(GtkWidget* item, gpointer) {
  auto* e = static_cast<EntryWidgets*>(g_object_get_data(G_OBJECT(item), kEntryKey));
  if (!e) return;
  auto it = entry_items().find(e->rid);
  if (it == entry_items().end()) return;
  std::erase(it->second, item);
  if (it->second.empty()) entry_items().erase(it);
}

// The accelerator: working (in a window's accel group) and shown, or shown
// only (editing entries, whose keys the web view handles; menus without a
// group). The label shows what it is given, never looking the item's
// accelerators up in the group: that lookup grows with the group.
void set_accelerator(GtkWidget* item, EntryWidgets& e, const std::optional<Accelerator>& accelerator) {
  guint key = 0;
  GdkModifierType mods{};
  if (accelerator && !gdk_accelerator(*accelerator, key, mods)) key = 0;
  const bool works = key && e.accel_group && !e.editing;
  if (e.key && (!works || e.key != key || e.mods != mods)) {
    gtk_widget_remove_accelerator(item, e.accel_group.get(), e.key, e.mods);
    e.key = 0;
  }
  if (works && !e.key) {
    gtk_widget_add_accelerator(item, "activate", e.accel_group.get(), key, mods, GTK_ACCEL_VISIBLE);
    e.key = key;
    e.mods = mods;
  }
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(e.label), key, mods);
}

void set_icon(EntryWidgets& e, const std::shared_ptr<const Image>& icon) {
  if (!e.image) return;
  if (icon)
    gtk_image_set_from_pixbuf(GTK_IMAGE(e.image), image_pixbuf(*icon, kIconSize).get());
  else
    gtk_image_clear(GTK_IMAGE(e.image));
}

// Brings one item up to date with `v`, which shows the same entry.
void update_item(GtkWidget* item, const MenuView& v) {
  auto* e = static_cast<EntryWidgets*>(g_object_get_data(G_OBJECT(item), kEntryKey));
  if (!e) return;
  gtk_label_set_text(GTK_LABEL(e->label), v.text.c_str());
  gtk_widget_set_sensitive(item, v.enabled);
  if (e->kind == MenuKind::Check && e->activate_handler) {
    // Setting it emits "activate": not the user's doing.
    g_signal_handler_block(item, e->activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), v.checked);
    g_signal_handler_unblock(item, e->activate_handler);
  }
  set_accelerator(item, *e, v.accelerator);
  set_icon(*e, v.icon);
}

// Every widget is shown as it is made, before it joins its parent: showing
// a child makes GTK look for a visible sibling after it, through every
// hidden one, so showing a filled menu at once costs the square of its
// entries.
GtkWidget* shown(GtkWidget* widget) {
  gtk_widget_show(widget);
  return widget;
}

GtkWidget* build_entry(AppCore& core, const MenuView& v, const std::optional<std::string>& window,
                       GtkAccelGroup* accel_group) {
  if (v.kind == MenuKind::Separator || (v.kind == MenuKind::Predefined && v.predefined == PredefinedItem::Separator))
    return shown(gtk_separator_menu_item_new());

  GtkWidget* item = nullptr;
  GtkWidget* label = shown(gtk_accel_label_new(v.text.c_str()));
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (v.kind == MenuKind::Check) {
    item = gtk_check_menu_item_new();
    // Set before the handler is connected: setting it emits "activate".
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), v.checked);
  } else {
    item = gtk_menu_item_new();
  }
  auto* e = new EntryWidgets();
  e->rid = v.rid;
  e->kind = v.kind;
  e->editing = is_editing(v);
  e->label = label;
  g_object_set_data_full(G_OBJECT(item), kEntryKey, e, [](gpointer p) { delete static_cast<EntryWidgets*>(p); });
  if (accel_group) e->accel_group = GRef<GtkAccelGroup>(GTK_ACCEL_GROUP(g_object_ref(accel_group)));
  if (v.kind == MenuKind::Icon) {
    GtkWidget* box = shown(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6));
    e->image = shown(gtk_image_new());
    set_icon(*e, v.icon);
    gtk_box_pack_start(GTK_BOX(box), e->image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  gtk_widget_set_sensitive(item, v.enabled);
  set_accelerator(item, *e, v.accelerator);

  if (v.kind == MenuKind::Submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(core, v, window, accel_group));
  } else {
    e->activate_handler =
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                              new EntryCtx{&core, v.rid, window, v.kind == MenuKind::Predefined, v.predefined},
                              free_entry_ctx, GConnectFlags(0));
  }
  entry_items()[v.rid].push_back(item);
  g_signal_connect(item, "destroy", G_CALLBACK(on_entry_destroyed), nullptr);
  return shown(item);
}

// A GtkMenu, sharing the bar's accelerators.
GtkWidget* new_menu(GtkAccelGroup* accel_group) {
  GtkWidget* menu = gtk_menu_new();
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(menu), accel_group);
  return menu;
}

// GTK works out the style of a menu's entries in time that grows with the
// square of their number (all 8,000 entries of one menu: seconds), so a menu
// shows at most kEntriesPerMenu of them; the rest go into a "More" submenu
// at its end, and so on.
constexpr std::size_t kEntriesPerMenu = 500;

void fill(GtkMenuShell* shell, AppCore& core, const MenuView& menu, const std::optional<std::string>& window,
          GtkAccelGroup* accel_group) {
  std::size_t in_shell = 0;
  for (std::size_t i = 0; i < menu.items.size(); ++i) {
    if (in_shell == kEntriesPerMenu - 1 && menu.items.size() - i > 1) {
      GtkWidget* more = gtk_menu_item_new_with_label("More");
      GtkWidget* rest = new_menu(accel_group);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(more), rest);
      gtk_menu_shell_append(shell, shown(more));
      shell = GTK_MENU_SHELL(rest);
      in_shell = 0;
    }
    gtk_menu_shell_append(shell, build_entry(core, menu.items[i], window, accel_group));
    ++in_shell;
  }
}

// Takes over the reference on_popup_closed handed to the idle source.
gboolean destroy_later(gpointer data) {
  GRef<GtkWidget> menu(GTK_WIDGET(data));
  gtk_widget_destroy(menu.get());
  return G_SOURCE_REMOVE;
}

// A context menu goes once closed, after its entry (if any) has been activated.
void on_popup_closed(GtkMenuShell* menu, gpointer) {
  GRef<GtkMenuShell> ref(GTK_MENU_SHELL(g_object_ref(menu)));
  g_idle_add(destroy_later, ref.release());  // destroy_later drops it
}

}  // namespace

GRef<GdkPixbuf> image_pixbuf(const Image& image, int size) {
  GRef<GBytes> bytes(g_bytes_new(image.rgba().data(), image.rgba().size()));
  GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                   static_cast<int>(image.width()), static_cast<int>(image.height()),
                                                   static_cast<int>(image.width()) * 4));
  const int w = static_cast<int>(image.width()), h = static_cast<int>(image.height());
  if (size > 0 && (w > size || h > size)) {
    const double scale = static_cast<double>(size) / std::max(w, h);
    pixbuf =
        GRef<GdkPixbuf>(gdk_pixbuf_scale_simple(pixbuf.get(), std::max(1, static_cast<int>(w * scale + 0.5)),
                                                std::max(1, static_cast<int>(h * scale + 0.5)), GDK_INTERP_BILINEAR));
  }
  return pixbuf;
}

GtkWidget* build_menu(AppCore& core, const MenuView& menu, const std::optional<std::string>& window,
                      GtkAccelGroup* accel_group) {
  GtkWidget* out = new_menu(accel_group);
  fill(GTK_MENU_SHELL(out), core, menu, window, accel_group);
  return out;
}

void update_menu_entry(const MenuView& entry) {
  auto it = entry_items().find(entry.rid);
  if (it == entry_items().end()) return;
  for (GtkWidget* item : std::vector<GtkWidget*>(it->second)) update_item(item, entry);
}

void set_menu_bar(AppCore& core, GtkWindow* window, const std::string& label, const std::optional<MenuView>& menu) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  if (!box || !GTK_IS_BOX(box)) return;
  if (auto* old = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), kMenuBarKey))) {
    g_object_set_data(G_OBJECT(box), kMenuBarKey, nullptr);
    gtk_widget_destroy(old);
  }
  if (auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window), kAccelKey))) {
    gtk_window_remove_accel_group(window, old);
    g_object_set_data(G_OBJECT(window), kAccelKey, nullptr);  // drops our reference
  }
  if (!menu) return;
  GRef<GtkAccelGroup> accel(gtk_accel_group_new());
  GtkAccelGroup* accel_group = accel.get();
  gtk_window_add_accel_group(window, accel_group);
  // The window keeps our reference, dropped when the key is reset above.
  g_object_set_data_full(G_OBJECT(window), kAccelKey, accel.release(), g_object_unref);
  GtkWidget* bar = gtk_menu_bar_new();
  fill(GTK_MENU_SHELL(bar), core, *menu, label, accel_group);
  gtk_box_pack_start(GTK_BOX(box), shown(bar), FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  g_object_set_data(G_OBJECT(box), kMenuBarKey, bar);
}

std::optional<std::string> popup_menu(AppCore& core, GtkWindow* window, const std::string& label, const MenuView& menu,
                                      std::optional<std::pair<double, double>> at) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !gtk_widget_get_mapped(GTK_WIDGET(window))) return "the window `" + label + "` is not on screen";
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    int x = static_cast<int>(at->first), y = static_cast<int>(at->second);
    if (WebKitWebView* view = web_view_of(window))
      gtk_widget_translate_coordinates(GTK_WIDGET(view), GTK_WIDGET(window), x, y, &x, &y);
    rect.x = x;
    rect.y = y;
  } else {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
  }
  GtkWidget* popup = build_menu(core, menu, label, nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET(window), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // GTK gives up on a menu it cannot grab the pointer and keyboard for
  // (another program holds them); "deactivate" then takes it away.
  if (!gtk_widget_get_visible(popup)) return "the context menu could not be shown: the pointer is held elsewhere";
  return std::nullopt;
}

}  // namespace fh::platform::gtk
