// The menus a page builds by resource id: menus, submenus and their
// entries, which menu each window shows as its menu bar, and what happens
// when the user activates an entry. Backends show copies (MenuView,
// platform/core/backend.h) and report activations back by rid.
//
// Thread-safe: one mutex guards every entry's fields and the menu-bar
// assignments, so a copy is always of one consistent moment. An entry may
// sit in several menus at once; a menu never contains itself, however
// deeply (such an insert is refused).
//
// What a menu holds is bounded (kMaxMenuLevels, kMaxMenuEntries): the call
// that would take any menu past a bound is refused and changes nothing, so
// every copy a backend gets, and every widget tree it builds of one, stays
// within them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/resource_table.h"

namespace fh::platform {

// The most a menu may hold: menus nested kMaxMenuLevels deep (a menu that
// holds only entries is one level, a submenu in it makes two), and
// kMaxMenuEntries entries in all, its submenus' entries included and an
// entry counted once for every place it sits in. Far beyond what a real
// application shows; they keep a page's menus within what the toolkit can
// build and tear down.
inline constexpr std::size_t kMaxMenuLevels = 64;
inline constexpr std::size_t kMaxMenuEntries = 10000;

class MenuModel;

class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  MenuNode(ResourceId rid, MenuKind kind, std::string id) : rid_(rid), kind_(kind), id_(std::move(id)) {}
  std::string_view kind_name() const override;
  ResourceId rid() const { return rid_; }
  MenuKind kind() const { return kind_; }
  // The page's own name for the entry (its rid in decimal unless given).
  const std::string& id() const { return id_; }
  bool holds_items() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }

 private:
  friend class MenuModel;
  const ResourceId rid_;
  const MenuKind kind_;
  const std::string id_;
  // GUARDED_BY(MenuModel::mu_):
  std::string text_;
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<Accelerator> accelerator_;
  std::shared_ptr<const Image> icon_;
  PredefinedItem predefined_ = PredefinedItem::Separator;
  std::vector<std::shared_ptr<MenuNode>> items_;
  // What the bounds are checked against, kept up to date by every change:
  // the entries under this one (as kMaxMenuEntries counts them), the levels
  // of menus it spans (0 for an entry that holds none), and the menus it
  // sits in, with how many times it sits in each (a menu gone since is
  // skipped: its key may be another menu's by now).
  std::size_t entries_ = 0;
  std::size_t levels_ = 0;
  struct Holder {
    std::weak_ptr<MenuNode> menu;
    std::size_t times = 0;
  };
  std::map<const MenuNode*, Holder> holders_;
};

// What a new entry is made with.
struct MenuEntryOptions {
  MenuKind kind = MenuKind::Item;
  std::optional<std::string> id;
  std::optional<std::string> text;  // default: "" (predefined entries: their usual text)
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;  // predefined entries: their usual one unless given
  std::shared_ptr<const Image> icon;
  PredefinedItem predefined = PredefinedItem::Separator;
};

// What an activation did, for the event sent to the page.
struct MenuActivation {
  ResourceId rid;
  std::string id;
  MenuKind kind;
  bool checked;    // a check entry's state after the activation
  MenuView entry;  // the entry as it is now (no entries), for the copies shown
};

class MenuModel {
 public:
  // Makes an entry holding `items` (only a menu or a submenu holds any) and
  // stores it in `table`. Errors, with nothing made: an item that is a
  // menu, or a bound crossed (kMaxMenuLevels, kMaxMenuEntries).
  Result<std::shared_ptr<MenuNode>> create(ResourceTable& table, MenuEntryOptions options,
                                           const std::vector<std::shared_ptr<MenuNode>>& items = {});
  // The usual menu bar: File, Edit, View, Window and Help submenus of
  // predefined entries, every entry in `table`.
  std::shared_ptr<MenuNode> create_default(ResourceTable& table, const std::string& app_name);

  // Puts `items` into `parent` at `position` (nullopt: at the end). Errors:
  // a parent that holds no entries, a position past the end, a menu put into
  // a menu, an entry that would contain itself, a menu holding `parent` (or
  // `parent` itself) taken past kMaxMenuLevels or kMaxMenuEntries. Nothing
  // changes on error.
  std::optional<std::string> insert(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                                    std::optional<std::size_t> position);
  // Takes the first occurrence of `item` out of `parent`.
  std::optional<std::string> remove(MenuNode& parent, const MenuNode& item);
  // Takes the entry at `position` out of `parent` and returns it; nullptr
  // when the position is past the end.
  Result<std::shared_ptr<MenuNode>> remove_at(MenuNode& parent, std::size_t position);
  Result<std::vector<std::shared_ptr<MenuNode>>> items(const MenuNode& parent) const;
  // The first entry with page id `id` under `parent`, searching submenus
  // depth first; nullptr when none.
  Result<std::shared_ptr<MenuNode>> find(const MenuNode& parent, std::string_view id) const;

  // The properties. Each is refused, with a text naming the entry, on an
  // entry that has no such property (a menu has no text; only check entries
  // are checked; only icon entries have an icon; separators have nothing).
  Result<std::string> text(const MenuNode& node) const;
  std::optional<std::string> set_text(MenuNode& node, std::string text);
  Result<bool> enabled(const MenuNode& node) const;
  std::optional<std::string> set_enabled(MenuNode& node, bool enabled);
  Result<bool> checked(const MenuNode& node) const;
  std::optional<std::string> set_checked(MenuNode& node, bool checked);
  std::optional<std::string> set_accelerator(MenuNode& node, std::optional<Accelerator> accelerator);
  std::optional<std::string> set_icon(MenuNode& node, std::shared_ptr<const Image> icon);

  // A copy of `node` and everything under it.
  MenuView view(const MenuNode& node) const;
  // A copy of `node` alone: its own properties, no entries.
  MenuView entry_view(const MenuNode& node) const;

  // The menu bars: a window's own menu, else the application menu. Only
  // menus (not submenus or entries) can be menu bars.
  std::optional<std::string> set_window_menu(const std::string& label, std::shared_ptr<MenuNode> menu);
  std::optional<std::string> set_app_menu(std::shared_ptr<MenuNode> menu);
  std::optional<MenuView> menu_bar(const std::string& label) const;
  void forget_window(const std::string& label);

  // The user activated the entry `rid` (as a backend reports it): a check
  // entry flips. nullopt when the entry is gone or is a predefined one,
  // whose action the backend carries out itself.
  std::optional<MenuActivation> activate(ResourceId rid);

 private:
  struct Above;
  std::shared_ptr<MenuNode> create_locked(ResourceTable& table, MenuEntryOptions options);
  MenuView view_locked(const MenuNode& node, bool with_items = true) const;
  static bool has_text_locked(const MenuNode& node);
  static Above above_locked(MenuNode& node);
  static std::optional<std::string> check_insert_locked(const Above& above, MenuNode& parent,
                                                        const std::vector<std::shared_ptr<MenuNode>>& items);
  static void link_locked(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                          std::vector<std::shared_ptr<MenuNode>>::iterator at, const Above& above);
  static void unlink_locked(MenuNode& parent, std::size_t position);

  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<MenuNode>> window_menus_;  // GUARDED_BY(mu_)
  std::shared_ptr<MenuNode> app_menu_;                             // GUARDED_BY(mu_)
  std::map<ResourceId, std::weak_ptr<MenuNode>> nodes_;            // GUARDED_BY(mu_): every live entry
  std::size_t nodes_swept_ = 0;                                    // GUARDED_BY(mu_): nodes_'s size after the last sweep
};

// "CmdOrCtrl+Shift+S", "Alt+F4", "Ctrl+Plus": modifiers (Ctrl, Control,
// CmdOrCtrl, CommandOrControl, Shift, Alt, Option, Super, Cmd, Command,
// Meta) and one key (a letter, a digit, F1–F24, a named key or a
// punctuation mark), joined by "+", case-insensitive.
Result<Accelerator> parse_accelerator(std::string_view text);
// "Ctrl+Shift+s".
std::string accelerator_text(const Accelerator& accelerator);

// "copy" <-> PredefinedItem::Copy, and so on (snake case).
std::optional<PredefinedItem> predefined_from_name(std::string_view name);
std::string_view predefined_name(PredefinedItem item);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// A one-line picture of a menu for tests and logs:
// "[File>[Open\tCtrl+o, -, x Wrap, (quit)Quit], !Disabled]".
std::string describe_menu(const MenuView& menu);

}  // namespace fh::platform
