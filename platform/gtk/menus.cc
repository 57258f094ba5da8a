// Menus as GTK widgets: window and application menu bars, context menus, accelerators.
#include "platform/gtk/menus.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/gtk_backend.h"
#include "platform/services/image.h"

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

GtkWidget* build_entry(AppCore& core, const MenuView& v, const std::optional<std::string>& window,
                       GtkAccelGroup* accel_group) {
  if (v.kind == MenuKind::Separator || (v.kind == MenuKind::Predefined && v.predefined == PredefinedItem::Separator))
    return gtk_separator_menu_item_new();

  GtkWidget* item = nullptr;
  GtkWidget* label = gtk_accel_label_new(v.text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  if (v.kind == MenuKind::Check) {
    item = gtk_check_menu_item_new();
    // Set before the handler is connected: setting it emits "activate".
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), v.checked);
  } else {
    item = gtk_menu_item_new();
  }
  if (v.kind == MenuKind::Icon && v.icon) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GRef<GdkPixbuf> pixbuf = image_pixbuf(*v.icon, kIconSize);
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
  } else {
    gtk_container_add(GTK_CONTAINER(item), label);
  }
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_widget_set_sensitive(item, v.enabled);

  guint key = 0;
  GdkModifierType mods{};
  if (v.accelerator && gdk_accelerator(*v.accelerator, key, mods)) {
    if (accel_group && !is_editing(v))
      gtk_widget_add_accelerator(item, "activate", accel_group, key, mods, GTK_ACCEL_VISIBLE);
    else
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
  }

  if (v.kind == MenuKind::Submenu) {
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(core, v, window, accel_group));
  } else {
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                          new EntryCtx{&core, v.rid, window, v.kind == MenuKind::Predefined, v.predefined},
                          free_entry_ctx, GConnectFlags(0));
  }
  return item;
}

void fill(GtkMenuShell* shell, AppCore& core, const MenuView& menu, const std::optional<std::string>& window,
          GtkAccelGroup* accel_group) {
  for (const auto& entry : menu.items) gtk_menu_shell_append(shell, build_entry(core, entry, window, accel_group));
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
  GtkWidget* out = gtk_menu_new();
  if (accel_group) gtk_menu_set_accel_group(GTK_MENU(out), accel_group);
  fill(GTK_MENU_SHELL(out), core, menu, window, accel_group);
  return out;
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
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(box), bar, 0);
  gtk_widget_show_all(bar);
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
  gtk_widget_show_all(popup);
  gtk_menu_popup_at_rect(GTK_MENU(popup), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // GTK gives up on a menu it cannot grab the pointer and keyboard for
  // (another program holds them); "deactivate" then takes it away.
  if (!gtk_widget_get_visible(popup)) return "the context menu could not be shown: the pointer is held elsewhere";
  return std::nullopt;
}

}  // namespace fh::platform::gtk
