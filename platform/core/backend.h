// What a platform backend (GTK, headless, later Cocoa) provides to the
// backend-independent application core. One backend library is linked into
// each program; make_backend() comes from it.
//
// The rule for the whole backend, and for every page service on top of it:
// the main thread only touches widgets. It never waits on a file, a pipe,
// another process or the session bus, and does no work that grows with what
// a page handed over (decoding an image, writing out its pixels). File I/O
// and decoding run on the runtime's blocking pool (platform/runtime);
// calls on the session bus are asynchronous, each with a bounded wait; a
// call that needs such work takes its InvokeResolver along and the reply
// reaches the page when the work is done, from whichever thread did it.
// Meanwhile every other call, every event and SIGTERM are answered at once.
// The calls below marked "main thread only" are quick by this rule.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/resource_table.h"

namespace fh::platform {

// A display, in physical pixels (position on the virtual screen).
struct MonitorInfo {
  std::string name;
  int width = 0, height = 0;
  int x = 0, y = 0;
  double scale_factor = 1;
};

// What the window queries of the window service read, in physical pixels.
// "inner" is the content area (the web view's window without its frame),
// "outer" the window with its frame.
struct WindowInfo {
  int inner_width = 0, inner_height = 0, outer_width = 0, outer_height = 0;
  int inner_x = 0, inner_y = 0, outer_x = 0, outer_y = 0;
  double scale_factor = 1;
  bool fullscreen = false, minimized = false, maximized = false, focused = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, enabled = true, always_on_top = false;
  std::optional<std::string> theme;    // "light" or "dark"; nullopt when unknown
  std::optional<MonitorInfo> monitor;  // the display the window is mostly on
  // The window's web view, relative to the window's content area.
  int webview_x = 0, webview_y = 0, webview_width = 0, webview_height = 0;
};

struct MonitorList {
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> primary;  // index into `monitors`
};

class Image;  // platform/core/image.h

// What a menu entry is. A menu is a menu bar or a context menu; a submenu is
// an entry that opens a menu of its own.
enum class MenuKind { Menu, Submenu, Item, Check, Icon, Separator, Predefined };

// The entries with a built-in action; each has a GTK equivalent here.
enum class PredefinedItem {
  Separator,
  Copy,
  Cut,
  Paste,
  SelectAll,
  Undo,
  Redo,
  Minimize,
  Maximize,
  Fullscreen,
  CloseWindow,
  Quit,
  About
};

// A key combination of a menu item: modifiers and a key named as GDK names
// keys ("s", "F5", "Return", "plus").
struct Accelerator {
  bool control = false, shift = false, alt = false, super = false;
  std::string key;
};

// A menu as a backend shows it: a copy of the menu model at one moment.
struct MenuView {
  ResourceId rid = 0;  // what the backend reports back when the entry is activated
  MenuKind kind = MenuKind::Item;
  std::string text;
  bool enabled = true;
  bool checked = false;                                   // Check
  std::optional<Accelerator> accelerator;                 // Item, Check, Icon, Predefined
  std::shared_ptr<const Image> icon;                      // Icon (may be null)
  PredefinedItem predefined = PredefinedItem::Separator;  // Predefined
  std::vector<MenuView> items;                            // Menu, Submenu
};

// A tray icon as a backend shows it.
struct TrayView {
  std::string id;
  std::shared_ptr<const Image> icon;  // nullptr: a generic icon
  std::optional<MenuView> menu;
  std::string tooltip, title;
  bool visible = true;
  std::string temp_dir;  // where the backend may write icon files; empty: its own choice
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once by AppBuilder::build; an error text fails the build.
  virtual std::optional<std::string> init(AppCore& core) = 0;

  // Runs the event loop on the calling thread. Calls core.run_setup() once
  // after the loop has started, core.fire_window_event() for window events
  // and core.fire_run_event() for run events; ends the process when the loop
  // ends (after the Exit run event).
  [[noreturn]] virtual void run(AppCore& core) = 0;

  // Main thread only.
  virtual Result<Window> create_window(AppCore& core, const WindowConfig& config) = 0;

  // Delivers `event` to the page listeners in window `label`. Any thread.
  virtual void deliver_event(const std::string& label, const std::string& event, const std::string& payload_json) = 0;

  // Asks the loop to end; any thread.
  virtual void request_exit(int code) = 0;

  // Runs `fn` on the main thread: at once when called there, otherwise as
  // soon as the loop gets to it. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

  // A window's title, and setting it. Main thread only; an error text when
  // no window has that label.
  virtual Result<std::string> window_title(const std::string& label) = 0;
  virtual std::optional<std::string> set_window_title(const std::string& label, const std::string& title) = 0;

  // Main thread only, like the title calls.
  // The window's geometry and state; an error text when no window has that label.
  virtual Result<WindowInfo> window_info(const std::string& label) = 0;
  // Labels of the open windows, in creation order.
  virtual std::vector<std::string> window_labels() = 0;
  // The displays, and which one is the primary.
  virtual MonitorList monitors() = 0;
  // The pointer on the virtual screen, in physical pixels; nullopt without a pointer.
  virtual std::optional<std::pair<double, double>> cursor_position() = 0;
  // Maximizes the window, or restores it when maximized.
  virtual std::optional<std::string> toggle_maximize(const std::string& label) = 0;
  // Opens the web view's inspector (enabling the developer tools first),
  // or closes it when open.
  virtual std::optional<std::string> toggle_devtools(const std::string& label) = 0;

  // Menus and tray icons. Main thread only, like the calls above.
  // Shows `menu` as the menu bar of window `label` above its web view, or
  // removes the menu bar (nullopt). Activated entries go to
  // AppCore::menu_item_activated with their rid.
  virtual std::optional<std::string> set_menu_bar(const std::string& label, std::optional<MenuView> menu) = 0;
  // Shows `menu` as a context menu in window `label`, at `at` (logical
  // pixels in the web view) or else at the pointer.
  virtual std::optional<std::string> popup_menu(const std::string& label, MenuView menu,
                                                std::optional<std::pair<double, double>> at) = 0;
  // Brings every shown copy of the entry `entry.rid` (in menu bars, context
  // menus and tray menus) up to date with `entry`'s own properties: text,
  // enabled and checked state, accelerator, icon; nothing else is rebuilt.
  // `entry.items` is not looked at: a change to what a menu holds comes as
  // set_menu_bar or show_tray.
  virtual void update_menu_entry(const MenuView& entry) = 0;
  // Why no tray icon can be shown here; nullopt when a tray host is running.
  // Any thread, and never the main one: it may ask the session bus (and wait
  // a bounded time for its answer).
  virtual std::optional<std::string> tray_unavailable() = 0;
  // Gets the picture of `tray` (its icon, kept in tray.temp_dir) ready to be
  // shown, off the main thread, then runs `ready` on the main thread: with
  // nullopt, or with why it cannot be shown (a folder that cannot be made,
  // for one). Returns at once; nothing is shown yet. Nothing to do (the
  // picture shown or already ready): `ready` runs before it returns.
  virtual void prepare_tray_icon(const TrayView& tray, std::function<void(std::optional<std::string>)> ready) = 0;
  // Shows the tray icon `tray.id`, or brings it up to date. Its picture is
  // the one shown, or the one prepare_tray_icon got ready last for this id:
  // any other is refused, as nothing is written here.
  virtual std::optional<std::string> show_tray(const TrayView& tray) = 0;
  // Takes the tray icon `id` away; nothing when there is none.
  virtual void remove_tray(const std::string& id) = 0;
};

std::unique_ptr<Backend> make_backend();

}  // namespace fh::platform
