// The menu tree a page builds by resource id, and the menu service commands.
#include "platform/core/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace fh::platform {

namespace {

// Two-way table between the page's kind names and MenuKind: menu_kind_from_name reads it by name
// and menu_kind_name by kind, each taking the first match.
constexpr std::pair<std::string_view, MenuKind> kKinds[] = {
    {"menu", MenuKind::Menu},
    {"submenu", MenuKind::Submenu},
    {"item", MenuKind::Item},
    {"check", MenuKind::Check},
    {"icon", MenuKind::Icon},
    {"separator", MenuKind::Separator},
    {"predefined", MenuKind::Predefined},
};

// One built-in entry: the enum value, its snake-case page name, the text it gets unless the page
// gives one, and its accelerator in parse_accelerator's syntax (empty means none).
struct PredefinedInfo {
  PredefinedItem item;
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};
// create_locked parses the accelerator strings here with parse_accelerator and dereferences the
// result, so each non-empty one must stay in a form that function accepts, as "Ctrl+Shift+Z" and
// "F11" do.
constexpr PredefinedInfo kPredefined[] = {
    {PredefinedItem::Separator, "separator", "", ""},
    {PredefinedItem::Copy, "copy", "Copy", "Ctrl+C"},
    {PredefinedItem::Cut, "cut", "Cut", "Ctrl+X"},
    {PredefinedItem::Paste, "paste", "Paste", "Ctrl+V"},
    {PredefinedItem::SelectAll, "select_all", "Select All", "Ctrl+A"},
    {PredefinedItem::Undo, "undo", "Undo", "Ctrl+Z"},
    {PredefinedItem::Redo, "redo", "Redo", "Ctrl+Shift+Z"},
    {PredefinedItem::Minimize, "minimize", "Minimize", ""},
    {PredefinedItem::Maximize, "maximize", "Maximize", ""},
    {PredefinedItem::Fullscreen, "fullscreen", "Toggle Full Screen", "F11"},
    {PredefinedItem::CloseWindow, "close_window", "Close Window", "Ctrl+W"},
    {PredefinedItem::Quit, "quit", "Quit", "Ctrl+Q"},
    {PredefinedItem::About, "about", "About", ""},
};

// Linear search by enum value; a value missing from kPredefined falls back to the first row, the
// separator, whose text and accelerator are empty.
const PredefinedInfo& info_of(PredefinedItem item) {
  for (const auto& p : kPredefined)
    if (p.item == item) return p;
  return kPredefined[0];
}

// Casting to unsigned char before std::tolower keeps bytes above 127 out of the negative range,
// where tolower's behaviour is undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Named keys as GDK names them.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"enter", "Return"},
    {"return", "Return"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"space", "space"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"comma", "comma"},
    {"period", "period"},
    {"slash", "slash"},
    {"backslash", "backslash"},
    {"semicolon", "semicolon"},
    {"quote", "apostrophe"},
    {"backquote", "grave"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {"equal", "equal"},
};
// Only parse_accelerator's single-character branch uses this table; it maps each character to the
// same GDK name that kNamedKeys gives its spelled-out form, so "Ctrl++" and "Ctrl+Plus" both store
// "plus".
constexpr std::pair<char, std::string_view> kPunctuation[] = {
    {'+', "plus"},  {'-', "minus"},       {',', "comma"},        {'.', "period"},
    {'/', "slash"}, {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"},
    {'`', "grave"}, {'[', "bracketleft"}, {']', "bracketright"}, {'=', "equal"},
};

// The kind with its article, for error texts such as "is a separator"; the text after the switch
// covers a value outside the enumerators.
std::string_view kind_article_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu:
      return "a menu";
    case MenuKind::Submenu:
      return "a submenu";
    case MenuKind::Item:
      return "a menu item";
    case MenuKind::Check:
      return "a check menu item";
    case MenuKind::Icon:
      return "an icon menu item";
    case MenuKind::Separator:
      return "a separator";
    case MenuKind::Predefined:
      return "a predefined menu item";
  }
  return "a menu entry";
}

// E.g. a separator with rid 7 and what = "text" gives "the menu entry 7 is a separator: it has no
// text".
std::string no_such(const MenuNode& node, std::string_view what) {
  return "the menu entry " + std::to_string(node.rid()) + " is " + std::string(node.kind_name()) + ": it has no " +
         std::string(what);
}

std::string menu_in_menu(const MenuNode& item) {
  return "the menu " + std::to_string(item.rid()) + " cannot be an entry of another menu: use a submenu";
}

// What crossing a bound is called; `menu` names the menu that would cross it.
std::string too_many_entries(const std::string& menu, std::size_t entries) {
  return menu + " would hold " + std::to_string(entries) + " entries, past the limit of " +
         std::to_string(kMaxMenuEntries) + " entries in one menu (its submenus' entries included)";
}
// `levels` counts menus from `menu` down to the deepest entry-holding menu, as levels_ does.
std::string too_many_levels(const std::string& menu, std::size_t levels) {
  return menu + " would nest " + std::to_string(levels) + " levels of menus, past the limit of " +
         std::to_string(kMaxMenuLevels) + " levels";
}

}  // namespace

// Every menu that holds a given entry, however deeply, and the entry itself:
// how many times the entry sits in each (its own `times` is 1) and the most
// levels between the two; `order` lists them bottom up (each after every
// menu of the set it holds), the entry first, and keeps them alive.
struct MenuModel::Above {
  // Filled in two passes by above_locked: the first pass sets only links_below, the second sets
  // times and levels.
  struct Info {
    std::size_t times = 0;
    std::size_t levels = 0;
    std::size_t links_below = 0;  // holder links from the set into this menu not yet counted
  };
  // Keyed by raw pointer; the pointers stay valid because `alive` holds every node in the set.
  std::unordered_map<const MenuNode*, Info> info;
  // check_insert_locked, link_locked and unlink_locked walk this order, so a menu's children in
  // the set are handled before it. unlink_locked relies on that to see which children's levels
  // changed.
  std::vector<MenuNode*> order;
  std::vector<std::shared_ptr<MenuNode>> alive;
  // True for the starting entry itself as well as every menu above it. That is how inserting a
  // menu into itself, or into anything under it, is caught.
  bool holds(const MenuNode& node) const { return info.contains(&node); }
};

// REQUIRES: mu_ held. Linear in the menus above `node` and their links.
MenuModel::Above MenuModel::above_locked(MenuNode& node) {
  Above up;
  // Puts the starting entry into the set even when nothing holds it, so holds() is true for it and
  // the second pass can read its Info.
  up.info[&node];
  // Every menu above, and how many holder links lead into each from below;
  // holders gone are dropped on the way.
  std::vector<std::shared_ptr<MenuNode>> todo{node.shared_from_this()};
  while (!todo.empty()) {
    auto n = std::move(todo.back());
    todo.pop_back();
    for (auto it = n->holders_.begin(); it != n->holders_.end();) {
      auto menu = it->second.menu.lock();
      // A holder is stale when its menu has expired, or when the key's address now belongs to a
      // different menu than the one recorded. Erasing it here means the second pass only meets
      // keys that are already in `info`.
      if (!menu || menu.get() != it->first) {
        it = n->holders_.erase(it);
        continue;
      }
      // A menu reached along several paths is queued only once, but links_below counts every
      // distinct holder link into it. A menu held by the entry and by one submenu in the set
      // therefore waits for 2 links.
      auto [found, fresh] = up.info.try_emplace(menu.get());
      ++found->second.links_below;
      if (fresh) todo.push_back(std::move(menu));
      ++it;
    }
    // Keeps the node alive for the caller. `order` below repeats the same nodes as raw pointers.
    up.alive.push_back(std::move(n));
  }
  // Bottom up: a menu is done once every link from below has reached it.
  up.info[&node].times = 1;
  // Kahn-style topological pass. A menu becomes ready only after every set member holding it has
  // added its share. Menus never contain themselves, so every menu in the set is reached.
  std::vector<MenuNode*> ready{&node};
  while (!ready.empty()) {
    MenuNode* n = ready.back();
    ready.pop_back();
    up.order.push_back(n);
    // The popped node's totals are final at this point. They are copied before its holders' Infos
    // are updated.
    const Above::Info below = up.info[n];
    for (const auto& [key, holder] : n->holders_) {
      Above::Info& above = up.info[key];
      // E.g. entry E sits twice in submenu S, S once in menu M, and E once directly in M. S gets
      // 1·2 = 2; M gets 1·1 + 2·1 = 3, so M's times is 3 and its levels is max(1, 1+1) = 2.
      above.times += below.times * holder.times;
      above.levels = std::max(above.levels, below.levels + 1);
      // Holder keys are stored as const pointers, but `order` must hand back mutable menus for
      // link_locked and unlink_locked to update.
      if (--above.links_below == 0) ready.push_back(const_cast<MenuNode*>(key));
    }
  }
  return up;
}

// REQUIRES: mu_ held; `above` is above_locked(parent).
std::optional<std::string> MenuModel::check_insert_locked(const Above& above, MenuNode& parent,
                                                          const std::vector<std::shared_ptr<MenuNode>>& items) {
  // Runs the same arithmetic as link_locked, but without writing anything, so a refused insert
  // changes nothing.
  std::size_t adds = 0, levels = 0;
  for (const auto& item : items) {
    // Checked per item, so a refusal can come after other items have already been counted; nothing
    // has been written at that point.
    if (item->kind() == MenuKind::Menu) return menu_in_menu(*item);
    // The only cycle test needed: if an item contained `parent` at any depth, the item would
    // itself be in the set above `parent`.
    if (above.holds(*item))
      return "the menu entry " + std::to_string(item->rid()) + " cannot go into the menu " +
             std::to_string(parent.rid()) + ": the menu would contain itself";
    // Each item brings itself plus everything under it. Inserting a submenu holding 3 entries and
    // one plain item gives adds = 4 + 1 = 5. A duplicate in `items` is counted once per
    // occurrence.
    adds += 1 + item->entries_;
    levels = std::max(levels, item->levels_);
  }
  // The depth `parent` would have afterwards. E.g. parent.levels_ 1 and an item submenu of levels_
  // 2 give max(1, 3) = 3.
  const std::size_t parent_levels = std::max(parent.levels_, levels + 1);
  auto refused = [&](const std::string& why) {
    return "the entries cannot go into the menu " + std::to_string(parent.rid()) + ": " + why;
  };
  // Each menu above gains its times multiplied by adds entries. Its depth becomes at least its
  // distance to `parent` plus parent_levels: a menu 2 levels above a parent of 3 would reach 5.
  for (const MenuNode* menu : above.order) {
    const auto& info = above.info.at(menu);
    // Names the menu that crosses the bound: the parent itself, or a menu holding it.
    const std::string name = menu == &parent ? "it" : "the menu " + std::to_string(menu->rid()) + " holding it";
    if (std::size_t entries = menu->entries_ + info.times * adds; entries > kMaxMenuEntries)
      return refused(too_many_entries(name, entries));
    if (std::size_t nested = std::max(menu->levels_, info.levels + parent_levels); nested > kMaxMenuLevels)
      return refused(too_many_levels(name, nested));
  }
  return std::nullopt;
}

// REQUIRES: mu_ held; `above` is above_locked(parent); check_insert_locked passed.
void MenuModel::link_locked(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                            std::vector<std::shared_ptr<MenuNode>>::iterator at, const Above& above) {
  // Must compute the same adds and parent_levels as check_insert_locked did, so that the counts
  // checked are the counts stored.
  std::size_t adds = 0, levels = 0;
  for (const auto& item : items) {
    adds += 1 + item->entries_;
    levels = std::max(levels, item->levels_);
    auto& holder = item->holders_[&parent];
    // The key may be left over from an expired menu whose address `parent` now reuses. Its count
    // is then reset, so the old menu's times are not inherited.
    if (holder.menu.lock().get() != &parent) holder = {parent.weak_from_this(), 0};  // a gone menu's key
    ++holder.times;
  }
  // Counts are updated before the insert below. `parent.items_` is untouched until then, so the
  // iterator `at` stays valid.
  const std::size_t parent_levels = std::max(parent.levels_, levels + 1);
  for (MenuNode* menu : above.order) {
    const auto& info = above.info.at(menu);
    menu->entries_ += info.times * adds;
    menu->levels_ = std::max(menu->levels_, info.levels + parent_levels);
  }
  // The vector's own insert keeps `items` in their given order, starting at `at`.
  parent.items_.insert(at, items.begin(), items.end());
}

// REQUIRES: mu_ held; `position` is within parent's entries.
void MenuModel::unlink_locked(MenuNode& parent, std::size_t position) {
  // Computed before the holder link is dropped, so `parent`'s own holders, and the times taken
  // from them, are still those in effect when the entry sat there.
  const Above above = above_locked(parent);
  std::shared_ptr<MenuNode> item = parent.items_[position];
  // The entry plus everything under it. Each menu above loses its times multiplied by this count.
  const std::size_t subs = 1 + item->entries_;
  // One unit of the link is dropped. The holder stays while the entry still sits elsewhere in
  // `parent`.
  if (auto h = item->holders_.find(&parent); h != item->holders_.end() && --h->second.times == 0)
    item->holders_.erase(h);
  parent.items_.erase(parent.items_.begin() + static_cast<std::ptrdiff_t>(position));
  // Levels: recounted bottom up where they may have dropped.
  std::unordered_set<const MenuNode*> changed;
  for (MenuNode* menu : above.order) {
    menu->entries_ -= above.info.at(menu).times * subs;
    // `parent` is recounted only when the removed entry may have set its depth, i.e. entry levels
    // + 1 reached parent.levels_. A higher menu is recounted only when one of its direct entries
    // changed depth; bottom-up order guarantees that entry was already handled.
    const bool recount = menu == &parent ? item->levels_ + 1 >= parent.levels_
                                         : std::any_of(menu->items_.begin(), menu->items_.end(),
                                                       [&](const auto& child) { return changed.contains(child.get()); });
    if (!recount) continue;
    // The floor of 1 keeps an emptied menu at one level, the same value create_locked gives a menu
    // or submenu. E.g. removing the only child of levels 2 from a parent of 3 leaves 1.
    std::size_t levels = 1;
    for (const auto& child : menu->items_) levels = std::max(levels, child->levels_ + 1);
    if (levels != menu->levels_) changed.insert(menu);
    menu->levels_ = levels;
  }
}

// REQUIRES: the model's mutex held (reads the predefined action).
bool MenuModel::has_text_locked(const MenuNode& n) {
  // Submenus count as having text. Only menus, separators and the predefined separator do not.
  return n.kind() != MenuKind::Menu && n.kind() != MenuKind::Separator &&
         !(n.kind() == MenuKind::Predefined && n.predefined_ == PredefinedItem::Separator);
}

std::string_view MenuNode::kind_name() const { return kind_article_name(kind_); }

// Maps a page name such as "select_all" to its enum value by a linear scan of kPredefined. nullopt
// means no row matches.
std::optional<PredefinedItem> predefined_from_name(std::string_view name) {
  for (const auto& p : kPredefined)
    if (p.name == name) return p.item;
  return std::nullopt;
}
// A value missing from the table gives "separator", through info_of's fallback.
std::string_view predefined_name(PredefinedItem item) { return info_of(item).name; }

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (const auto& [n, k] : kKinds)
    if (n == name) return k;
  return std::nullopt;
}
std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [n, k] : kKinds)
    if (k == kind) return n;
  // Fallback for a kind not listed in kKinds.
  return "item";
}

// Splits on '+', checks every part but the last as a modifier, then normalises the last part to a
// GDK key name. Any failure returns a text quoting the whole input.
Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string why) { return error_text("invalid accelerator `" + std::string(text) + "`: " + why); };
  Accelerator out;
  std::vector<std::string_view> parts;
  // "+" alone or last ("Ctrl++") is the plus key.
  std::size_t start = 0;
  // The `<=` lets an empty tail be pushed: "" and "Ctrl+" each end with an empty part and are
  // refused below as "no key".
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    // A '+' right at `start` that is also the last character is the key itself. "+" gives ["+"],
    // and "Ctrl++" gives ["Ctrl", "+"].
    if (plus == start && plus + 1 == text.size()) {  // trailing "+" key
      parts.push_back(text.substr(start, 1));
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return bad("no key");
  // Modifiers are case-insensitive and may repeat: "Ctrl+Control+A" just sets control once.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" ||
        m == "commandorctrl")
      out.control = true;
    else if (m == "shift")
      out.shift = true;
    else if (m == "alt" || m == "option")
      out.alt = true;
    else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
      out.super = true;
    else
      return bad("unknown modifier `" + std::string(parts[i]) + "`");
  }
  std::string_view key = parts.back();
  std::string k = lower(key);
  // A single letter or digit is stored lowercase, so "A" becomes "a". Any other single character
  // must be in kPunctuation.
  if (key.size() == 1) {
    unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) {
      out.key = std::string(1, static_cast<char>(std::tolower(c)));
      return out;
    }
    for (const auto& [p, name] : kPunctuation)
      if (p == key[0]) {
        out.key = name;
        return out;
      }
    return bad("unknown key `" + std::string(key) + "`");
  }
  // Only "F1" to "F24", with at most two digits, are function keys. "F0", "F25" and "F100" fall
  // through to the later checks and end as an unknown key.
  if (k.size() >= 2 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k.size() <= 3) {
      out.key = "F" + std::to_string(n);
      return out;
    }
  }
  // Web-style key codes: "KeyS" gives "s" and "Digit1" gives "1".
  if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3]))) {  // "KeyS"
    out.key = std::string(1, k[3]);
    return out;
  }
  if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5]))) {  // "Digit1"
    out.key = std::string(1, k[5]);
    return out;
  }
  // Looked up in lowercase, so "PageUp" and "pageup" both give "Page_Up".
  for (const auto& [name, gdk] : kNamedKeys)
    if (name == k) {
      out.key = gdk;
      return out;
    }
  return bad("unknown key `" + std::string(key) + "`");
}

// Modifiers are always written in the order Ctrl, Shift, Alt, Super, followed by the stored key.
// control, shift and key "s" give "Ctrl+Shift+s".
std::string accelerator_text(const Accelerator& a) {
  std::string out;
  if (a.control) out += "Ctrl+";
  if (a.shift) out += "Shift+";
  if (a.alt) out += "Alt+";
  if (a.super) out += "Super+";
  return out + a.key;
}

// ---- MenuModel ----

Result<std::shared_ptr<MenuNode>> MenuModel::create(ResourceTable& table, MenuEntryOptions options,
                                                    const std::vector<std::shared_ptr<MenuNode>>& items) {
  std::lock_guard lock(mu_);
  // Non-empty items are rejected for any kind that holds no entries. Every check in this function
  // runs before create_locked, so a refusal makes nothing.
  if (!items.empty() && options.kind != MenuKind::Menu && options.kind != MenuKind::Submenu)
    return error_text("only a menu or a submenu holds entries");
  std::size_t entries = 0, levels = 0;
  for (const auto& item : items) {
    if (item->kind() == MenuKind::Menu) return error_text(menu_in_menu(*item));
    entries += 1 + item->entries_;
    // A new menu's depth is one more than its deepest item's. A submenu of levels 1 gives 2.
    levels = std::max(levels, item->levels_ + 1);
  }
  if (entries > kMaxMenuEntries) return error_text(too_many_entries("a menu of these entries", entries));
  if (levels > kMaxMenuLevels) return error_text(too_many_levels("a menu of these entries", levels));
  auto node = create_locked(table, std::move(options));
  // A fresh node's set is just itself (times 1, levels 0), so link_locked sets its counts from the
  // items alone.
  if (!items.empty()) link_locked(*node, items, node->items_.end(), above_locked(*node));
  return node;
}

std::shared_ptr<MenuNode> MenuModel::create_locked(ResourceTable& table, MenuEntryOptions options) {
  std::shared_ptr<MenuNode> node;
  // add_made supplies the new rid; the node is built with it, and it is also the default page id.
  table.add_made([&](ResourceId rid) {
    node = std::make_shared<MenuNode>(rid, options.kind, options.id.value_or(std::to_string(rid)));
    return node;
  });
  if (options.kind == MenuKind::Predefined) {
    const auto& info = info_of(options.predefined);
    node->predefined_ = options.predefined;
    node->text_ = options.text.value_or(std::string(info.text));
    // Only the table's built-in strings are parsed here, and a page-given accelerator is kept as
    // is.
    if (!options.accelerator && !info.accelerator.empty()) options.accelerator = *parse_accelerator(info.accelerator);
  } else {
    node->text_ = options.text.value_or("");
  }
  node->enabled_ = options.enabled;
  // Only check entries can start checked; `checked` is ignored for any other kind.
  node->checked_ = options.kind == MenuKind::Check && options.checked;
  node->accelerator_ = std::move(options.accelerator);
  node->icon_ = std::move(options.icon);
  // A menu or submenu counts one level even while it is empty. Other entries count zero.
  node->levels_ = node->holds_items() ? 1 : 0;
  // Entries gone are swept now and then, so that making one stays cheap.
  if (nodes_.size() >= 2 * nodes_swept_ + 64) {
    std::erase_if(nodes_, [](const auto& kv) { return kv.second.expired(); });
    nodes_swept_ = nodes_.size();
  }
  nodes_.emplace(node->rid(), node);
  return node;
}

std::shared_ptr<MenuNode> MenuModel::create_default(ResourceTable& table, const std::string& app_name) {
  std::lock_guard lock(mu_);
  // Each call makes a new node, so CloseWindow and every Separator in the lists below are separate
  // entries.
  auto entry = [&](PredefinedItem item) {
    MenuEntryOptions options;
    options.kind = MenuKind::Predefined;
    options.predefined = item;
    if (item == PredefinedItem::About) options.text = "About " + app_name;
    return create_locked(table, std::move(options));
  };
  auto submenu = [&](std::string text, std::initializer_list<PredefinedItem> items) {
    MenuEntryOptions options;
    options.kind = MenuKind::Submenu;
    options.text = std::move(text);
    auto node = create_locked(table, std::move(options));
    std::vector<std::shared_ptr<MenuNode>> entries;
    for (auto item : items) entries.push_back(entry(item));
    // Each submenu is linked to its own entries before the menu bar links the submenus, so the
    // bar's counts include them. That gives 16 entries plus 5 submenus = 21, and 2 levels.
    link_locked(*node, entries, node->items_.end(), above_locked(*node));
    return node;
  };
  using P = PredefinedItem;
  MenuEntryOptions options;
  options.kind = MenuKind::Menu;
  auto menu = create_locked(table, std::move(options));
  const std::vector<std::shared_ptr<MenuNode>> submenus = {
      submenu("File", {P::CloseWindow, P::Quit}),
      submenu("Edit", {P::Undo, P::Redo, P::Separator, P::Cut, P::Copy, P::Paste, P::Separator, P::SelectAll}),
      submenu("View", {P::Fullscreen}),
      submenu("Window", {P::Minimize, P::Maximize, P::Separator, P::CloseWindow}),
      submenu("Help", {P::About}),
  };
  link_locked(*menu, submenus, menu->items_.end(), above_locked(*menu));
  return menu;
}

std::optional<std::string> MenuModel::insert(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                                             std::optional<std::size_t> position) {
  std::lock_guard lock(mu_);
  // The position check allows size() itself, which appends like nullopt.
  if (!parent.holds_items()) return no_such(parent, "entries");
  if (position && *position > parent.items_.size())
    return "position " + std::to_string(*position) + " is past the end of the menu " + std::to_string(parent.rid()) +
           " (" + std::to_string(parent.items_.size()) + " entries)";
  // One Above serves both the check and the link. Both run under the same lock, so the link writes
  // exactly the totals that were checked.
  const Above above = above_locked(parent);
  if (auto error = check_insert_locked(above, parent, items)) return error;
  auto at = position ? parent.items_.begin() + static_cast<std::ptrdiff_t>(*position) : parent.items_.end();
  link_locked(parent, items, at, above);
  return std::nullopt;
}

std::optional<std::string> MenuModel::remove(MenuNode& parent, const MenuNode& item) {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return no_such(parent, "entries");
  // Compared by address, so only this very entry matches. When it sits in `parent` more than once,
  // the first occurrence goes.
  auto it = std::find_if(parent.items_.begin(), parent.items_.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == parent.items_.end())
    return "the menu entry " + std::to_string(item.rid()) + " is not in the menu " + std::to_string(parent.rid());
  unlink_locked(parent, static_cast<std::size_t>(it - parent.items_.begin()));
  return std::nullopt;
}

Result<std::shared_ptr<MenuNode>> MenuModel::remove_at(MenuNode& parent, std::size_t position) {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  // A position past the end is not an error: it succeeds with a null pointer and changes nothing.
  if (position >= parent.items_.size()) return std::shared_ptr<MenuNode>();
  auto node = parent.items_[position];
  unlink_locked(parent, position);
  return node;
}

Result<std::vector<std::shared_ptr<MenuNode>>> MenuModel::items(const MenuNode& parent) const {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  // Returns a copy of the pointer vector; later inserts or removals do not change what the caller
  // holds.
  return parent.items_;
}

Result<std::shared_ptr<MenuNode>> MenuModel::find(const MenuNode& parent, std::string_view id) const {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  std::shared_ptr<MenuNode> found;
  // Pre-order, depth first: each entry's id is compared before descending into it, and the first
  // match stops the walk. `parent` itself is never matched. The lambda passes itself in so it can
  // recurse.
  auto walk = [&](auto& self, const MenuNode& menu) -> bool {
    for (const auto& child : menu.items_) {
      if (child->id() == id) {
        found = child;
        return true;
      }
      if (child->holds_items() && self(self, *child)) return true;
    }
    return false;
  };
  walk(walk, parent);
  return found;
}

Result<std::string> MenuModel::text(const MenuNode& node) const {
  std::lock_guard lock(mu_);
  if (!has_text_locked(node)) return error_text(no_such(node, "text"));
  // in_place_value constructs the string as the result's value alternative explicitly.
  return Result<std::string>(boost::system::in_place_value, node.text_);
}

std::optional<std::string> MenuModel::set_text(MenuNode& node, std::string text) {
  std::lock_guard lock(mu_);
  if (!has_text_locked(node)) return no_such(node, "text");
  node.text_ = std::move(text);
  return std::nullopt;
}

Result<bool> MenuModel::enabled(const MenuNode& node) const {
  std::lock_guard lock(mu_);
  // Any entry that has text also has an enabled state, including submenus and predefined entries.
  if (!has_text_locked(node)) return error_text(no_such(node, "enabled state"));
  return node.enabled_;
}

std::optional<std::string> MenuModel::set_enabled(MenuNode& node, bool enabled) {
  std::lock_guard lock(mu_);
  if (!has_text_locked(node)) return no_such(node, "enabled state");
  node.enabled_ = enabled;
  return std::nullopt;
}

Result<bool> MenuModel::checked(const MenuNode& node) const {
  std::lock_guard lock(mu_);
  if (node.kind() != MenuKind::Check) return error_text(no_such(node, "checked state"));
  return node.checked_;
}

std::optional<std::string> MenuModel::set_checked(MenuNode& node, bool checked) {
  std::lock_guard lock(mu_);
  if (node.kind() != MenuKind::Check) return no_such(node, "checked state");
  node.checked_ = checked;
  return std::nullopt;
}

std::optional<std::string> MenuModel::set_accelerator(MenuNode& node, std::optional<Accelerator> accelerator) {
  std::lock_guard lock(mu_);
  // Refused on menus, submenus and plain separators; any other kind, predefined ones included, may
  // hold an accelerator.
  if (node.holds_items() || node.kind() == MenuKind::Separator) return no_such(node, "accelerator");
  node.accelerator_ = std::move(accelerator);
  return std::nullopt;
}

std::optional<std::string> MenuModel::set_icon(MenuNode& node, std::shared_ptr<const Image> icon) {
  std::lock_guard lock(mu_);
  if (node.kind() != MenuKind::Icon) return no_such(node, "icon");
  node.icon_ = std::move(icon);
  return std::nullopt;
}

MenuView MenuModel::view(const MenuNode& node) const {
  std::lock_guard lock(mu_);
  return view_locked(node);
}

MenuView MenuModel::entry_view(const MenuNode& node) const {
  std::lock_guard lock(mu_);
  return view_locked(node, false);
}

// Recursive: the levels of menus are bounded (kMaxMenuLevels).
MenuView MenuModel::view_locked(const MenuNode& node, bool with_items) const {
  MenuView v;
  v.rid = node.rid();
  v.kind = node.kind();
  v.text = node.text_;
  v.enabled = node.enabled_;
  v.checked = node.checked_;
  v.accelerator = node.accelerator_;
  v.icon = node.icon_;
  v.predefined = node.predefined_;
  if (!with_items) return v;
  v.items.reserve(node.items_.size());
  for (const auto& child : node.items_) v.items.push_back(view_locked(*child));
  return v;
}

std::optional<std::string> MenuModel::set_window_menu(const std::string& label, std::shared_ptr<MenuNode> menu) {
  // kind_ is const, so the check needs no lock. A null menu means the window falls back to the
  // application menu.
  if (menu && menu->kind() != MenuKind::Menu)
    return "the resource " + std::to_string(menu->rid()) + " is " + std::string(menu->kind_name()) +
           ", not a menu: only a menu can be a menu bar";
  std::lock_guard lock(mu_);
  if (menu)
    window_menus_[label] = std::move(menu);
  else
    window_menus_.erase(label);
  return std::nullopt;
}

std::optional<std::string> MenuModel::set_app_menu(std::shared_ptr<MenuNode> menu) {
  if (menu && menu->kind() != MenuKind::Menu)
    return "the resource " + std::to_string(menu->rid()) + " is " + std::string(menu->kind_name()) +
           ", not a menu: only a menu can be a menu bar";
  std::lock_guard lock(mu_);
  // A null menu clears the application menu, so windows without their own menu get none.
  app_menu_ = std::move(menu);
  return std::nullopt;
}

std::optional<MenuView> MenuModel::menu_bar(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = window_menus_.find(label);
  // A window's own menu takes precedence over the application menu. nullopt only when neither is
  // set.
  const MenuNode* menu = it != window_menus_.end() ? it->second.get() : app_menu_.get();
  if (!menu) return std::nullopt;
  return view_locked(*menu);
}

void MenuModel::forget_window(const std::string& label) {
  // Locals are destroyed in reverse order, so `gone` outlives the lock_guard. The last reference,
  // and with it a whole menu tree, may therefore be released after the mutex is unlocked.
  std::shared_ptr<MenuNode> gone;  // released outside the lock
  std::lock_guard lock(mu_);
  auto it = window_menus_.find(label);
  if (it == window_menus_.end()) return;
  gone = std::move(it->second);
  window_menus_.erase(it);
}

std::optional<MenuActivation> MenuModel::activate(ResourceId rid) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(rid);
  // nodes_ holds weak_ptrs, so an entry the page has let go is treated like an unknown rid.
  auto node = it == nodes_.end() ? nullptr : it->second.lock();
  if (!node || node->kind() == MenuKind::Predefined || node->holds_items() || node->kind() == MenuKind::Separator)
    return std::nullopt;
  // Flipped before the copy is taken, so `checked` and `entry` both show the state after the
  // activation.
  if (node->kind() == MenuKind::Check) node->checked_ = !node->checked_;
  return MenuActivation{node->rid(), node->id(), node->kind(), node->checked_, view_locked(*node, false)};
}

// Depth-first text: "-" for any separator; "x "/"o " for a checked/unchecked check entry; "(icon)"
// or "(no icon)" before an icon entry's text; "(name)" for a predefined entry. Then "!" when
// disabled, the text, a tab with the accelerator, and for menus "[...]" (submenus with ">" first).
std::string describe_menu(const MenuView& m) {
  std::string out;
  switch (m.kind) {
    case MenuKind::Menu:
      break;
    case MenuKind::Separator:
      return "-";
    case MenuKind::Check:
      out += m.checked ? "x " : "o ";
      break;
    case MenuKind::Icon:
      out += m.icon ? "(icon)" : "(no icon)";
      break;
    case MenuKind::Predefined:
      if (m.predefined == PredefinedItem::Separator) return "-";
      out += "(" + std::string(predefined_name(m.predefined)) + ")";
      break;
    default:
      break;
  }
  if (!m.enabled) out += "!";
  out += m.text;
  if (m.accelerator) out += "\t" + accelerator_text(*m.accelerator);
  if (m.kind == MenuKind::Menu || m.kind == MenuKind::Submenu) {
    if (m.kind == MenuKind::Submenu) out += ">";
    out += "[";
    // Entries are joined by ", ", so a checked "Wrap" and a separator give "x Wrap, -".
    for (std::size_t i = 0; i < m.items.size(); ++i) out += (i ? ", " : "") + describe_menu(m.items[i]);
    out += "]";
  }
  return out;
}

}  // namespace fh::platform
