// The menu tree a page builds by resource id, and the menu service commands.
#include "platform/services/menu_model.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace fh::platform {

namespace {

// Wire names of the kinds. menu_kind_from_name reads this table by name and menu_kind_name reads
// it by kind.
constexpr std::pair<std::string_view, MenuKind> kKinds[] = {
    {"menu", MenuKind::Menu},
    {"submenu", MenuKind::Submenu},
    {"item", MenuKind::Item},
    {"check", MenuKind::Check},
    {"icon", MenuKind::Icon},
    {"separator", MenuKind::Separator},
    {"predefined", MenuKind::Predefined},
};

// One predefined action: its wire name, its default label, and its default accelerator in
// parse_accelerator's syntax (empty when it has none).
struct PredefinedInfo {
  PredefinedItem item;
  std::string_view name;
  std::string_view text;
  std::string_view accelerator;
};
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

// A linear lookup. An item that is not in the table gets the first row, the separator.
const PredefinedInfo& info_of(PredefinedItem item) {
  for (const auto& p : kPredefined)
    if (p.item == item) return p;
  return kPredefined[0];
}

// Lowers the text byte by byte. The unsigned char cast keeps tolower defined for bytes above 127.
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
// Single punctuation keys map to the same GDK names that the long spellings in kNamedKeys give, so
// "Ctrl+-" and "Ctrl+minus" parse alike.
constexpr std::pair<char, std::string_view> kPunctuation[] = {
    {'+', "plus"},  {'-', "minus"},       {',', "comma"},        {'.', "period"},
    {'/', "slash"}, {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"},
    {'`', "grave"}, {'[', "bracketleft"}, {']', "bracketright"}, {'=', "equal"},
};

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
  // This is reached only for a value outside the enumerators.
  return "a menu entry";
}

// Builds errors such as "the menu entry 7 is a separator: it has no text".
std::string no_such(const MenuNode& node, std::string_view what) {
  return "the menu entry " + std::to_string(node.rid()) + " is " + std::string(node.kind_name()) + ": it has no " +
         std::string(what);
}

}  // namespace

// REQUIRES: the model's mutex held (reads the predefined action).
bool MenuModel::has_text_locked(const MenuNode& n) {
  // Entries with a label are every kind except Menu, Separator and a predefined separator. The
  // enabled-state getters and setters use the same test.
  return n.kind() != MenuKind::Menu && n.kind() != MenuKind::Separator &&
         !(n.kind() == MenuKind::Predefined && n.predefined_ == PredefinedItem::Separator);
}

namespace {}  // namespace

std::string_view MenuNode::kind_name() const { return kind_article_name(kind_); }

std::optional<PredefinedItem> predefined_from_name(std::string_view name) {
  for (const auto& p : kPredefined)
    if (p.name == name) return p.item;
  return std::nullopt;
}
// An item outside kPredefined gives "separator" through info_of.
std::string_view predefined_name(PredefinedItem item) { return info_of(item).name; }

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
  for (const auto& [n, k] : kKinds)
    if (n == name) return k;
  return std::nullopt;
}
std::string_view menu_kind_name(MenuKind kind) {
  for (const auto& [n, k] : kKinds)
    if (k == kind) return n;
  // The fallback for a kind that is not in kKinds.
  return "item";
}

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto bad = [&](std::string why) { return error_text("invalid accelerator `" + std::string(text) + "`: " + why); };
  Accelerator out;
  // Splits the text on '+'. Trace of "Ctrl++": the '+' at 4 yields "Ctrl" and start 5, then the
  // '+' at 5 is both at start and last, so it becomes the key. "Ctrl+" instead leaves an empty
  // last part and fails with "no key".
  std::vector<std::string_view> parts;
  // "+" alone or last ("Ctrl++") is the plus key.
  std::size_t start = 0;
  // Using <= lets a text that ends right after a '+' produce the empty last part, which is then
  // refused.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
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
  // Every part but the last is a modifier, matched case-insensitively. A repeated modifier just
  // sets its flag again.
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
  // For a single character, a letter or digit is lowercased ("S" gives "s"), and punctuation goes
  // through kPunctuation.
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
  // Handles F keys "f1" to "f24" with at most two digits, so "F01" gives "F1". "f0" and "f100"
  // fall through to the later checks and fail.
  if (k.size() >= 2 && k[0] == 'f' &&
      std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24 && k.size() <= 3) {
      out.key = "F" + std::to_string(n);
      return out;
    }
  }
  // k is already lowercased, so "KeyS" gives "s", the same as "S" does.
  if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3]))) {  // "KeyS"
    out.key = std::string(1, k[3]);
    return out;
  }
  if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5]))) {  // "Digit1"
    out.key = std::string(1, k[5]);
    return out;
  }
  // Named keys are tried last, on the lowercased text, so "ArrowUp" and "up" both give "Up".
  for (const auto& [name, gdk] : kNamedKeys)
    if (name == k) {
      out.key = gdk;
      return out;
    }
  return bad("unknown key `" + std::string(key) + "`");
}

// Writes modifiers always in the order Ctrl, Shift, Alt, Super, for example "Ctrl+Shift+z". That
// text parses back to the same Accelerator.
std::string accelerator_text(const Accelerator& a) {
  std::string out;
  if (a.control) out += "Ctrl+";
  if (a.shift) out += "Shift+";
  if (a.alt) out += "Alt+";
  if (a.super) out += "Super+";
  return out + a.key;
}

// ---- MenuModel ----

std::shared_ptr<MenuNode> MenuModel::create(ResourceTable& table, MenuEntryOptions options) {
  std::lock_guard lock(mu_);
  return create_locked(table, std::move(options));
}

std::shared_ptr<MenuNode> MenuModel::create_locked(ResourceTable& table, MenuEntryOptions options) {
  std::shared_ptr<MenuNode> node;
  // add_made assigns the resource id and calls this to make the object it stores. Without an id
  // option, the entry's id is its rid in decimal, such as "12".
  table.add_made([&](ResourceId rid) {
    node = std::make_shared<MenuNode>(rid, options.kind, options.id.value_or(std::to_string(rid)));
    return node;
  });
  // A predefined entry takes its label and accelerator from kPredefined unless the options give
  // them. Every accelerator in that table parses, which the dereference depends on.
  if (options.kind == MenuKind::Predefined) {
    const auto& info = info_of(options.predefined);
    node->predefined_ = options.predefined;
    node->text_ = options.text.value_or(std::string(info.text));
    if (!options.accelerator && !info.accelerator.empty()) options.accelerator = *parse_accelerator(info.accelerator);
  } else {
    node->text_ = options.text.value_or("");
  }
  node->enabled_ = options.enabled;
  // Only a check entry can start checked; the flag is dropped for every other kind.
  node->checked_ = options.kind == MenuKind::Check && options.checked;
  node->accelerator_ = std::move(options.accelerator);
  node->icon_ = std::move(options.icon);
  // nodes_ holds weak pointers that activate looks up. Expired ones are pruned on each creation,
  // so the map keeps only live entries plus those that died since the last creation.
  std::erase_if(nodes_, [](const auto& kv) { return kv.second.expired(); });
  nodes_.emplace(node->rid(), node);
  return node;
}

// Builds File, Edit, View, Window and Help submenus of predefined entries under a new menu, all
// through create_locked under the one lock taken here. Each listed item is a new entry, so Close
// Window in File and Close Window in Window are two entries with different rids.
std::shared_ptr<MenuNode> MenuModel::create_default(ResourceTable& table, const std::string& app_name) {
  std::lock_guard lock(mu_);
  auto entry = [&](PredefinedItem item) {
    MenuEntryOptions options;
    options.kind = MenuKind::Predefined;
    options.predefined = item;
    // The About entry gets "About " plus app_name instead of the table's plain "About".
    if (item == PredefinedItem::About) options.text = "About " + app_name;
    return create_locked(table, std::move(options));
  };
  auto submenu = [&](std::string text, std::initializer_list<PredefinedItem> items) {
    MenuEntryOptions options;
    options.kind = MenuKind::Submenu;
    options.text = std::move(text);
    auto node = create_locked(table, std::move(options));
    for (auto item : items) node->items_.push_back(entry(item));
    return node;
  };
  using P = PredefinedItem;
  MenuEntryOptions options;
  options.kind = MenuKind::Menu;
  auto menu = create_locked(table, std::move(options));
  menu->items_ = {
      submenu("File", {P::CloseWindow, P::Quit}),
      submenu("Edit", {P::Undo, P::Redo, P::Separator, P::Cut, P::Copy, P::Paste, P::Separator, P::SelectAll}),
      submenu("View", {P::Fullscreen}),
      submenu("Window", {P::Minimize, P::Maximize, P::Separator, P::CloseWindow}),
      submenu("Help", {P::About}),
  };
  return menu;
}

// An identity test through the subtree, depth first.
bool MenuModel::contains_locked(const MenuNode& tree, const MenuNode& node) {
  if (&tree == &node) return true;
  for (const auto& child : tree.items_)
    if (contains_locked(*child, node)) return true;
  return false;
}

std::optional<std::string> MenuModel::insert(MenuNode& parent, const std::vector<std::shared_ptr<MenuNode>>& items,
                                             std::optional<std::size_t> position) {
  std::lock_guard lock(mu_);
  // A position equal to the count appends. With 3 entries, 3 is accepted and 4 is refused.
  if (!parent.holds_items()) return no_such(parent, "entries");
  if (position && *position > parent.items_.size())
    return "position " + std::to_string(*position) + " is past the end of the menu " + std::to_string(parent.rid()) +
           " (" + std::to_string(parent.items_.size()) + " entries)";
  // All items are checked before any is inserted, so a refused call leaves parent unchanged. An
  // item that is parent, or holds it, is refused, since the tree would then reach itself and the
  // recursive walks would not end.
  for (const auto& item : items) {
    if (item->kind() == MenuKind::Menu)
      return "the menu " + std::to_string(item->rid()) + " cannot be an entry of another menu: use a submenu";
    if (contains_locked(*item, parent))
      return "the menu entry " + std::to_string(item->rid()) + " cannot go into the menu " +
             std::to_string(parent.rid()) + ": the menu would contain itself";
  }
  // Without a position the items go at the end, in their given order.
  auto at = position ? parent.items_.begin() + static_cast<std::ptrdiff_t>(*position) : parent.items_.end();
  parent.items_.insert(at, items.begin(), items.end());
  return std::nullopt;
}

std::optional<std::string> MenuModel::remove(MenuNode& parent, const MenuNode& item) {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return no_such(parent, "entries");
  // Removes only the first slot that holds this very node.
  auto it = std::find_if(parent.items_.begin(), parent.items_.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == parent.items_.end())
    return "the menu entry " + std::to_string(item.rid()) + " is not in the menu " + std::to_string(parent.rid());
  parent.items_.erase(it);
  return std::nullopt;
}

Result<std::shared_ptr<MenuNode>> MenuModel::remove_at(MenuNode& parent, std::size_t position) {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  // A position past the end is not an error: the result is an empty pointer, which the service
  // answers as null.
  if (position >= parent.items_.size()) return std::shared_ptr<MenuNode>();
  auto node = parent.items_[position];
  parent.items_.erase(parent.items_.begin() + static_cast<std::ptrdiff_t>(position));
  return node;
}

Result<std::vector<std::shared_ptr<MenuNode>>> MenuModel::items(const MenuNode& parent) const {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  // Returns a copy, so the caller can use it after the lock is released.
  return parent.items_;
}

Result<std::shared_ptr<MenuNode>> MenuModel::find(const MenuNode& parent, std::string_view id) const {
  std::lock_guard lock(mu_);
  if (!parent.holds_items()) return error_text(no_such(parent, "entries"));
  std::shared_ptr<MenuNode> found;
  // Searches depth first in menu order, below parent only and never parent itself. When ids
  // repeat, the first match wins.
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
  // The enabled state exists exactly where text does.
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
  // Refused for entries that hold items and for plain separators. A predefined separator is
  // accepted.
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

// Makes a deep copy of node and its subtree, so the backend works on a snapshot that later edits
// do not change.
MenuView MenuModel::view_locked(const MenuNode& node) const {
  MenuView v;
  v.rid = node.rid();
  v.kind = node.kind();
  v.text = node.text_;
  v.enabled = node.enabled_;
  v.checked = node.checked_;
  v.accelerator = node.accelerator_;
  v.icon = node.icon_;
  v.predefined = node.predefined_;
  v.items.reserve(node.items_.size());
  for (const auto& child : node.items_) v.items.push_back(view_locked(*child));
  return v;
}

std::optional<std::string> MenuModel::set_window_menu(const std::string& label, std::shared_ptr<MenuNode> menu) {
  // The kind is tested before taking the lock; only the map update runs under it. A null menu
  // removes the window's own menu bar.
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
  app_menu_ = std::move(menu);
  return std::nullopt;
}

// A window without its own menu shows the app menu. The result is nullopt when neither exists.
std::optional<MenuView> MenuModel::menu_bar(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = window_menus_.find(label);
  const MenuNode* menu = it != window_menus_.end() ? it->second.get() : app_menu_.get();
  if (!menu) return std::nullopt;
  return view_locked(*menu);
}

void MenuModel::forget_window(const std::string& label) {
  // Declared before the lock, so it is destroyed after the lock is released. Dropping what may be
  // the last reference therefore frees the subtree outside mu_.
  std::shared_ptr<MenuNode> gone;  // released outside the lock
  std::lock_guard lock(mu_);
  auto it = window_menus_.find(label);
  if (it == window_menus_.end()) return;
  gone = std::move(it->second);
  window_menus_.erase(it);
}

// Looks the entry up by rid through the weak map. Predefined entries, entries holding items and
// separators give nullopt. A check entry flips under the lock, and the reply carries its new
// state.
std::optional<MenuActivation> MenuModel::activate(ResourceId rid) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(rid);
  auto node = it == nodes_.end() ? nullptr : it->second.lock();
  if (!node || node->kind() == MenuKind::Predefined || node->holds_items() || node->kind() == MenuKind::Separator)
    return std::nullopt;
  if (node->kind() == MenuKind::Check) node->checked_ = !node->checked_;
  return MenuActivation{node->rid(), node->id(), node->kind(), node->checked_};
}

// Compact text form of a view: "-" for separators, "x " or "o " for checked or unchecked, "!" for
// disabled, a tab before the accelerator, and ">" before a submenu's bracketed entries. Example: a
// menu with a File submenu holding the predefined quit gives "[File>[(quit)Quit", a tab, then
// "Ctrl+q]]".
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
    for (std::size_t i = 0; i < m.items.size(); ++i) out += (i ? ", " : "") + describe_menu(m.items[i]);
    out += "]";
  }
  return out;
}

}  // namespace fh::platform
