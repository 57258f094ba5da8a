// The backend-independent heart of the application shell: state, hooks,
// the command check and routing of page calls, page event listeners.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/backend.h"
#include "platform/core/menu_model.h"
#include "platform/core/resource_table.h"
#include "platform/core/tray_model.h"

namespace fh::platform {

// A call as a backend receives it from a page, before the check.
struct PageCall {
  std::string command;
  InvokeBody body;
  std::string window_label;
  std::string webview_label;
  context::CallOrigin origin;
  InvokeResolver resolver;
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore();
  ~AppCore();

  StateRegistry& states() { return states_; }
  const context::AppContext& context() const { return *context_; }
  Backend& backend() { return *backend_; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Checks the call against the authority and routes it: "plugin:<ns>|<cmd>"
  // to the page service <ns> (the event service is built in), bare names to
  // the invoke handler. Refusals and unknown names reject the call with the
  // texts the page expects. Any thread.
  void handle_page_call(PageCall call);

  // Installs the run-event callback (App::run does; test harnesses may).
  void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }

  // Backends call these on the main thread.
  std::optional<std::string> run_setup();
  void fire_window_event(const Window& window, const WindowEvent& event);
  void fire_run_event(RunEvent event);

  // Page event listeners (the built-in event service). Any thread.
  void emit(std::string_view event, std::string payload_json);
  // A window gone or showing a new document: its page listeners go (and,
  // when `destroyed`, the menu bar set for it).
  void forget_window(const std::string& label, bool destroyed = false);

  // What the page holds by resource id, and the menus and tray icons made
  // of it. Any thread.
  ResourceTable& resources() { return resources_; }
  MenuModel& menus() { return menus_; }
  TrayRegistry& trays() { return trays_; }

  // The user activated the menu entry `rid` in window `window` (nullopt: in
  // a tray icon's menu). Sends "menu-activated" to the page. Any thread.
  void menu_item_activated(ResourceId rid, std::optional<std::string> window);

  // Brings every window's menu bar and every tray icon's menu up to date
  // with the menu model, on the main thread, soon (several calls in a row
  // give one update). Any thread.
  void refresh_menus();
  // Brings the shown copies of the entry `node` up to date with its own
  // properties (text, states, accelerator, icon), on the main thread: the
  // menus that show it are not rebuilt. Any thread.
  void refresh_menu_entry(const MenuNode& node);

 private:
  friend class AppBuilder;
  friend class App;
  void route(Invoke& call);

  // The built-in page services. Each takes a JSON object of arguments and
  // answers JSON; sizes and positions are physical pixels. A `label`
  // argument names another window (web view) than the calling one; a label
  // with no window is an error. Wrongly typed arguments are errors.
  //
  // event (app_core.cc):
  //   listen {event} -> listener id; unlisten {eventId} -> null;
  //   emit {event, payload?} -> null; emit_to {event, target, payload?} -> null.
  // app (app_core.cc):
  //   name, version, identifier, shell_version -> string;
  //   bundle_type -> null (never installed from a system package);
  //   supports_multiple_windows -> true;
  //   register_listener, remove_listener {...} -> null (no app-level events here).
  // window (core_services.cc), each with {label?}:
  //   title -> string; set_title {value} -> null;
  //   inner_size, outer_size -> {width, height};
  //   inner_position, outer_position -> {x, y};
  //   scale_factor -> number;
  //   is_fullscreen, is_minimized, is_maximized, is_focused, is_decorated,
  //   is_resizable, is_maximizable, is_minimizable, is_closable, is_visible,
  //   is_enabled, is_always_on_top -> boolean;
  //   theme -> "light" | "dark" | null;
  //   get_all_windows -> [label] in creation order;
  //   current_monitor, primary_monitor -> monitor | null;
  //   monitor_from_point {x, y} -> monitor | null;
  //   available_monitors -> [monitor];
  //   cursor_position -> {x, y} (an error when there is no pointer);
  //   activity_name, scene_identifier -> null (no such things here);
  //   internal_toggle_maximize -> null (maximizes, or restores a maximized window).
  //   A monitor is {name, size: {width, height}, position: {x, y}, scale_factor}.
  // webview (core_services.cc), each web view labelled as its window:
  //   get_all_webviews -> [{label, windowLabel}];
  //   webview_position {label?} -> {x, y} within its window;
  //   webview_size {label?} -> {width, height};
  //   internal_toggle_devtools {label?} -> null (opens or closes the inspector).
  // path (core_services.cc; lexical, see path_ops.h):
  //   basename {path, ext?}, dirname {path}, extname {path}, normalize {path} -> string;
  //   is_absolute {path} -> boolean;
  //   join {paths: [string]} -> string;
  //   resolve {paths: [string]} -> absolute string (against the working directory);
  //   resolve_directory {directory, path?} -> the base directory `directory`
  //     (home, data, localData, config, cache, appData, appLocalData,
  //     appConfig, appCache, desktop, document, download, picture, audio,
  //     video, temp) joined with `path`.
  //
  // Resources. Images, menus, menu entries and tray icons are held by the
  // page as resource ids (`rid`, whole numbers from 1, never reused); every
  // `new`-like command answers the new rid. A rid of another kind than the
  // command takes is an error ("the resource 3 is a menu, not an image").
  // resources (resource_services.cc):
  //   close {rid} -> null: the page's handle goes. What still uses the object
  //     keeps it (a menu keeps its entries, a window its menu bar); a tray
  //     icon is taken off the tray.
  // image (resource_services.cc), pixels as straight 8-bit RGBA rows:
  //   new {rgba: [byte], width, height} -> rid;
  //   from_bytes {bytes: [byte]}, or the file's bytes as a raw payload -> rid
  //     (PNG, JPEG, GIF, BMP, ICO, TIFF… through gdk-pixbuf);
  //   from_path {path} -> rid (a regular file of at most 64 MiB; anything
  //     else, a FIFO say, is refused unopened);
  //   rgba {rid} -> [byte]; size {rid} -> {width, height}.
  //   At most 16384 pixels a side and 16 Mi pixels in all. Decoding and
  //   writing out pixels run on the blocking pool.
  // menu (menu_services.cc):
  //   new {kind?, id?, text?, enabled?, checked?, accelerator?, icon?, item?,
  //        items?} -> rid. kind: "menu" (the default: a menu bar or context
  //     menu), "submenu", "item", "check", "icon", "separator" or
  //     "predefined" with item: "separator", "copy", "cut", "paste",
  //     "select_all", "undo", "redo", "minimize", "maximize", "fullscreen",
  //     "close_window", "quit" or "about" (each does its usual thing in the
  //     window it was chosen in). id: the page's own name for the entry,
  //     default the rid in decimal. icon: an image rid. items: rids appended.
  //     accelerator: "CmdOrCtrl+Shift+S" style (Ctrl, Shift, Alt, Super and
  //     their synonyms; a letter, digit, F1–F24 or named key).
  //   create_default {} -> rid of a menu with File, Edit, View, Window and
  //     Help submenus of predefined entries (every entry has a rid of its own).
  //   append / prepend {rid, items: [rid]} -> null;
  //   insert {rid, items: [rid], position} -> null;
  //   remove {rid, item} -> null; remove_at {rid, position} -> the rid taken
  //     out, or null past the end;
  //   items {rid} -> [{rid, id, kind}]; get {rid, id} -> {rid, id, kind} | null
  //     (searching submenus too);
  //   text {rid} -> string; set_text {rid, text} -> null;
  //   is_enabled {rid} -> boolean; set_enabled {rid, enabled} -> null;
  //   is_checked {rid} -> boolean; set_checked {rid, checked} -> null;
  //   set_accelerator {rid, accelerator: string | null} -> null;
  //   set_icon {rid, icon: image rid | null} -> null;
  //   popup {rid, label?, at?: {x, y}} -> null: a menu or submenu as a
  //     context menu in the window (at `at`, logical pixels in the web view,
  //     else at the pointer);
  //   set_as_window_menu {rid: menu rid | null, label?} -> null: the menu bar
  //     above the window's web view (null takes it away);
  //   set_as_app_menu {rid: menu rid | null} -> null: the menu bar of every
  //     window that has none of its own, now and later;
  //   set_as_help_menu_for_nsapp, set_as_windows_menu_for_nsapp {...} -> null
  //     and nothing else (macOS notions).
  //   A menu nests at most 64 levels of menus and holds at most 10,000
  //   entries, its submenus' entries included and an entry counted for every
  //   place it sits in (menu_model.h); a call that would take any menu past
  //   either is refused with a text naming the limit, and changes nothing.
  //   Activating an entry sends the event "menu-activated" with
  //   {rid, id, window: label | null (a tray icon's menu), checked?} (checked:
  //   a check entry's new state); predefined entries send nothing.
  // tray (tray_services.cc); an error names the missing tray host when no
  // StatusNotifier host runs on the session bus:
  //   new {id?, icon?, menu?, tooltip?, title?, visible?, tempDirPath?,
  //        iconAsTemplate?, showMenuOnLeftClick?} -> rid (id: default the rid
  //     in decimal; a taken id is an error);
  //   get_by_id {id} -> rid | null; remove_by_id {id} -> null;
  //   set_icon {rid, icon: image rid | null}, set_menu {rid, menu: rid | null},
  //   set_tooltip {rid, tooltip: string | null}, set_title {rid, title: string | null},
  //   set_visible {rid, visible}, set_temp_dir_path {rid, path: string | null},
  //   set_icon_as_template {rid, asTemplate}, set_icon_with_as_template
  //   {rid, icon, asTemplate}, set_show_menu_on_left_click {rid, onLeft} -> null.
  //   The tooltip is the icon's description (StatusNotifier hosts show it as
  //   its accessible text), the title its title and label; the icon's menu
  //   opens on a click as the host decides, and "as template" is a macOS
  //   notion: both are kept and change nothing here. Without an icon the
  //   program's own window icon is shown. Activating a tray menu entry sends
  //   "menu-activated" with window null.
  //
  // notification (platform/gtk/notifications.cc; the desktop's notification server
  // over the session bus, each call answered within 25 s):
  //   is_permission_granted -> true; request_permission, permission_state,
  //   check_permissions -> "granted";
  //   notify, show {id?, title?, body?, icon?, actionTypeId?} (also inside
  //     {options: {...}}) -> null; a title or a body is required; a shown id
  //     is replaced; `schedule` is refused (nothing is ever scheduled here);
  //   batch {notifications: [options]} -> null;
  //   get_active -> [{id, title, body}] (shown and not yet closed);
  //   remove_active {notifications: [id | {id}]} -> null (closes them);
  //   get_pending -> []; cancel {notifications: [id]} -> null;
  //   register_action_types {types: [{id, actions: [{id, title}]}]} -> null;
  //     a notification with actionTypeId shows those actions as buttons,
  //     and a click sends the event "notification-action"
  //     {id, actionTypeId, actionId};
  //   register_listener {event} -> null (the events reach page listeners);
  //   list_channels -> []; create_channel -> an error (no channels on this
  //   desktop); delete_channel {id} -> an error naming the unknown channel.
  bool handle_event_service(std::string_view command, Invoke& call);
  bool handle_app_service(std::string_view command, Invoke& call);
  bool handle_window_service(std::string_view command, Invoke& call);
  bool handle_webview_service(std::string_view command, Invoke& call);
  bool handle_path_service(std::string_view command, Invoke& call);
  bool handle_resources_service(std::string_view command, Invoke& call);
  bool handle_image_service(std::string_view command, Invoke& call);
  bool handle_menu_service(std::string_view command, Invoke& call);
  bool handle_tray_service(std::string_view command, Invoke& call);

  StateRegistry states_;
  std::unique_ptr<context::AppContext> context_;
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<PageService>> services_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_listeners_;
  RunEventHandler run_handler_;

  std::mutex listeners_mu_;
  std::uint64_t next_listener_id_ = 1;  // GUARDED_BY(listeners_mu_)
  struct Listener {
    std::string window_label;
    std::string event;
  };
  std::map<std::uint64_t, Listener> listeners_;  // GUARDED_BY(listeners_mu_)

  ResourceTable resources_;
  MenuModel menus_;
  TrayRegistry trays_;
  std::atomic<bool> menu_refresh_pending_{false};
};

}  // namespace fh::platform
