// The menu service (the command list is in app_core.h): the page builds
// menus in the menu model; the backend shows copies of them as menu bars,
// context menus and tray menus, and reports activations back.
#include <boost/json.hpp>

#include "platform/core/app_core.h"
#include "platform/services/image.h"
#include "platform/services/resource_args.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

constexpr std::string_view kEntry = "a menu entry";

// Turns a model setter's optional error into a command reply: the error, or JSON null on success.
Result<json::value> done_or(std::optional<std::string> error) {
  if (error) return ErrorText{std::move(*error)};
  return json::value(nullptr);
}

// The reply form of an entry: its rid, its id and its kind name.
json::value entry_json(const MenuNode& node) {
  return json::object{{"rid", node.rid()}, {"id", node.id()}, {"kind", menu_kind_name(node.kind())}};
}

// The `new` command's arguments as an entry to make.
Result<MenuEntryOptions> entry_options(const ResourceTable& table, const InvokeBody& body, std::string_view command) {
  // Without `kind` the new entry is a menu. The arguments are read in turn, and the first
  // malformed one ends the call with its error before anything is made.
  MenuEntryOptions options;
  options.kind = MenuKind::Menu;
  auto kind = arg_optional_string(body, "kind", command);
  if (!kind) return ErrorText{kind.error()};
  if (*kind) {
    auto k = menu_kind_from_name(**kind);
    if (!k)
      return ErrorText{invalid_args_text(
          "kind", command,
          "unknown kind `" + **kind + "`, expected menu, submenu, item, check, icon, separator or predefined")};
    options.kind = *k;
  }
  auto id = arg_optional_string(body, "id", command);
  if (!id) return ErrorText{id.error()};
  options.id = std::move(*id);
  auto text = arg_optional_string(body, "text", command);
  if (!text) return ErrorText{text.error()};
  options.text = std::move(*text);
  auto enabled = arg_optional_bool(body, "enabled", command);
  if (!enabled) return ErrorText{enabled.error()};
  // An entry starts enabled and unchecked unless the call says otherwise.
  options.enabled = enabled->value_or(true);
  auto checked = arg_optional_bool(body, "checked", command);
  if (!checked) return ErrorText{checked.error()};
  options.checked = checked->value_or(false);
  auto accelerator = arg_optional_string(body, "accelerator", command);
  if (!accelerator) return ErrorText{accelerator.error()};
  // The accelerator is parsed now, so a bad one is refused at creation rather than later.
  if (*accelerator) {
    auto parsed = parse_accelerator(**accelerator);
    if (!parsed) return ErrorText{invalid_args_text("accelerator", command, parsed.error())};
    options.accelerator = std::move(*parsed);
  }
  auto icon = arg_optional_resource<Image>(table, body, "icon", command, "an image");
  if (!icon) return ErrorText{icon.error()};
  options.icon = std::move(*icon);
  auto item = arg_optional_string(body, "item", command);
  if (!item) return ErrorText{item.error()};
  // `item` is required for a predefined entry and ignored for every other kind.
  if (options.kind == MenuKind::Predefined) {
    if (!*item)
      return ErrorText{invalid_args_text("item", command, "a predefined entry needs `item`, the action it stands for")};
    auto p = predefined_from_name(**item);
    if (!p)
      return ErrorText{invalid_args_text("item", command,
                                         "unknown predefined item `" + **item +
                                             "`, expected separator, copy, cut, paste, select_all, undo, redo, "
                                             "minimize, maximize, fullscreen, close_window, quit or about")};
    options.predefined = *p;
  }
  return options;
}

}  // namespace

void AppCore::menu_item_activated(ResourceId rid, std::optional<std::string> window) {
  // activate returns nothing for entries that do nothing when chosen, and then no event is sent.
  auto done = menus_.activate(rid);
  if (!done) return;
  json::object payload{{"rid", done->rid}, {"id", done->id}};
  payload["window"] = window ? json::value(*window) : json::value(nullptr);
  // A check entry's payload also carries its new state. The backend update runs on the main
  // thread, and core keeps this object alive until it has run.
  if (done->kind == MenuKind::Check) {
    payload["checked"] = done->checked;
    // The same entry elsewhere shows the new state too.
    auto core = shared_from_this();
    backend_->run_on_main([core, entry = std::move(done->entry)] { core->backend().update_menu_entry(entry); });
  }
  emit("menu-activated", json::serialize(payload));
}

void AppCore::refresh_menus() {
  // exchange coalesces refreshes: while one is queued, further calls return at once. The flag is
  // cleared as the task starts, so a change made after that point queues another refresh and is
  // not lost.
  if (menu_refresh_pending_.exchange(true)) return;
  auto core = shared_from_this();
  backend_->run_on_main([core] {
    core->menu_refresh_pending_ = false;
    Backend& b = core->backend();
    // Every window gets its bar (or the app menu as fallback), and every tray is shown again from
    // the current model.
    for (const auto& label : b.window_labels()) b.set_menu_bar(label, core->menus_.menu_bar(label));
    for (const auto& [id, rid] : core->trays_.all())
      if (auto tray = core->resources_.find_as<TrayIcon>(rid)) b.show_tray(tray->view(core->menus_));
  });
}

void AppCore::refresh_menu_entry(const MenuNode& node) {
  auto core = shared_from_this();
  // Holding the entry keeps it alive until the task runs. Its view is taken only then, so it
  // reflects the entry's latest state.
  backend_->run_on_main([core, entry = node.shared_from_this()] {
    core->backend().update_menu_entry(core->menus_.entry_view(*entry));
  });
}

bool AppCore::handle_menu_service(std::string_view command, Invoke& call) {
  static constexpr std::string_view kCommands[] = {"new",
                                                   "create_default",
                                                   "append",
                                                   "prepend",
                                                   "insert",
                                                   "remove",
                                                   "remove_at",
                                                   "items",
                                                   "get",
                                                   "popup",
                                                   "set_as_window_menu",
                                                   "set_as_app_menu",
                                                   "set_as_help_menu_for_nsapp",
                                                   "set_as_windows_menu_for_nsapp",
                                                   "text",
                                                   "set_text",
                                                   "is_enabled",
                                                   "set_enabled",
                                                   "is_checked",
                                                   "set_checked",
                                                   "set_accelerator",
                                                   "set_icon"};
  // Not a menu command: returning false lets the caller try other services.
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  const InvokeBody& body = call.body;

  // macOS menu roles: nothing to do on this desktop.
  if (command == "set_as_help_menu_for_nsapp" || command == "set_as_windows_menu_for_nsapp") {
    call.resolver.resolve(nullptr);
    return true;
  }
  // Items are checked against the kind before the model is touched, so a refused call makes no
  // entry.
  if (command == "new") {
    answer(call, [&]() -> Result<json::value> {
      auto options = entry_options(resources_, body, command);
      if (!options) return ErrorText{options.error()};
      std::vector<std::shared_ptr<MenuNode>> items;
      if (auto v = arg_optional_value(body, "items", command); !v) {
        return ErrorText{v.error()};
      } else if (*v) {
        auto list = arg_resource_list<MenuNode>(resources_, body, "items", command, kEntry);
        if (!list) return ErrorText{list.error()};
        items = std::move(*list);
        if (options->kind != MenuKind::Menu && options->kind != MenuKind::Submenu && !items.empty())
          return ErrorText{invalid_args_text("items", command, "only a menu or a submenu holds entries")};
      }
      auto node = menus_.create(resources_, std::move(*options), items);  // nothing made on error
      if (!node) return ErrorText{node.error()};
      return json::value((*node)->rid());
    }());
    return true;
  }
  if (command == "create_default") {
    // The default menu's About entry is labelled with the package name.
    call.resolver.resolve(json::value(menus_.create_default(resources_, context_->package_info.name)->rid()));
    return true;
  }
  // An absent rid passes a null menu, which clears the app menu or the window's menu. The label
  // defaults to the calling window and must name an existing window.
  if (command == "set_as_app_menu" || command == "set_as_window_menu") {
    answer(call, [&]() -> Result<json::value> {
      auto menu = arg_optional_resource<MenuNode>(resources_, body, "rid", command, kEntry);
      if (!menu) return ErrorText{menu.error()};
      if (command == "set_as_app_menu") {
        if (auto err = menus_.set_app_menu(*menu)) return ErrorText{*err};
      } else {
        auto label = arg_optional_string(body, "label", command);
        if (!label) return ErrorText{label.error()};
        std::string window = label->value_or(call.window_label);
        auto labels = backend_->window_labels();
        if (std::find(labels.begin(), labels.end(), window) == labels.end())
          return ErrorText{"no window with the label `" + window + "`"};
        if (auto err = menus_.set_window_menu(window, *menu)) return ErrorText{*err};
      }
      // A menu bar changed, so every shown bar is rebuilt.
      refresh_menus();
      return json::value(nullptr);
    }());
    return true;
  }

  // Every other command acts on the entry `rid`.
  auto node = arg_resource<MenuNode>(resources_, body, "rid", command, kEntry);
  if (!node) {
    call.resolver.reject(node.error());
    return true;
  }
  MenuNode& n = **node;
  // The view is taken here, before the hop to the main thread, so the popup shows the menu as it
  // was when asked for. The resolver is moved into a shared_ptr so the task owns it and answers
  // once the backend has shown the menu or failed.
  if (command == "popup") {
    if (!n.holds_items()) {
      call.resolver.reject("the resource " + std::to_string(n.rid()) + " is " + std::string(n.kind_name()) +
                           ", not a menu: only a menu or a submenu pops up");
      return true;
    }
    auto label = arg_optional_string(body, "label", command);
    if (!label) {
      call.resolver.reject(label.error());
      return true;
    }
    std::optional<std::pair<double, double>> at;
    auto where = arg_optional_value(body, "at", command);
    if (!where) {
      call.resolver.reject(where.error());
      return true;
    }
    // `at` must be an object with numeric x and y. Without it, no point is passed to the backend.
    if (*where) {
      const json::object* obj = (*where)->if_object();
      const json::value* x = obj ? obj->if_contains("x") : nullptr;
      const json::value* y = obj ? obj->if_contains("y") : nullptr;
      if (!x || !y || !x->is_number() || !y->is_number()) {
        call.resolver.reject(invalid_args_text("at", command, invalid_type_reason(**where, "a point {x, y}")));
        return true;
      }
      at.emplace(x->to_number<double>(), y->to_number<double>());
    }
    auto pending = std::make_shared<InvokeResolver>(std::move(call.resolver));
    auto core = shared_from_this();
    backend_->run_on_main([core, pending, label = label->value_or(call.window_label), view = menus_.view(n), at] {
      if (auto err = core->backend().popup_menu(label, view, at)) return pending->reject(*err);
      pending->resolve(nullptr);
    });
    return true;
  }
  // What a reply that succeeds changed: what menus hold (every menu shown is
  // brought up to date), one entry's own properties (its copies are), or nothing.
  enum class Change { Entries, Entry, Nothing } changes = Change::Entries;
  Result<json::value> reply = [&]() -> Result<json::value> {
    if (command == "append" || command == "prepend" || command == "insert") {
      auto items = arg_resource_list<MenuNode>(resources_, body, "items", command, kEntry);
      if (!items) return ErrorText{items.error()};
      std::optional<std::size_t> at;
      // prepend inserts at 0, and append passes no position, which the model treats as the end.
      if (command == "prepend") at = 0;
      if (command == "insert") {
        auto position = arg_whole(body, "position", command, "a position (a whole number)");
        if (!position) return ErrorText{position.error()};
        at = static_cast<std::size_t>(*position);
      }
      return done_or(menus_.insert(n, *items, at));
    }
    if (command == "remove") {
      auto item = arg_resource<MenuNode>(resources_, body, "item", command, kEntry);
      if (!item) return ErrorText{item.error()};
      return done_or(menus_.remove(n, **item));
    }
    if (command == "remove_at") {
      auto position = arg_whole(body, "position", command, "a position (a whole number)");
      if (!position) return ErrorText{position.error()};
      auto gone = menus_.remove_at(n, static_cast<std::size_t>(*position));
      if (!gone) return ErrorText{gone.error()};
      if (!*gone) return json::value(nullptr);
      return json::value((*gone)->rid());
    }
    // From here on, a successful command changes one entry's own properties, so only that entry's
    // copies are updated.
    changes = Change::Entry;
    if (command == "set_text") {
      auto text = arg_string(body, "text", command);
      if (!text) return ErrorText{text.error()};
      return done_or(menus_.set_text(n, std::move(*text)));
    }
    if (command == "set_enabled" || command == "set_checked") {
      auto key = command == "set_enabled" ? "enabled" : "checked";
      auto value = arg_bool(body, key, command);
      if (!value) return ErrorText{value.error()};
      return done_or(command == "set_enabled" ? menus_.set_enabled(n, *value) : menus_.set_checked(n, *value));
    }
    if (command == "set_accelerator") {
      auto text = arg_optional_string(body, "accelerator", command);
      if (!text) return ErrorText{text.error()};
      std::optional<Accelerator> accelerator;
      if (*text) {
        auto parsed = parse_accelerator(**text);
        if (!parsed) return ErrorText{invalid_args_text("accelerator", command, parsed.error())};
        accelerator = std::move(*parsed);
      }
      return done_or(menus_.set_accelerator(n, std::move(accelerator)));
    }
    if (command == "set_icon") {
      auto icon = arg_optional_resource<Image>(resources_, body, "icon", command, "an image");
      if (!icon) return ErrorText{icon.error()};
      return done_or(menus_.set_icon(n, std::move(*icon)));
    }

    // The remaining commands only read, so nothing is refreshed for them.
    changes = Change::Nothing;
    if (command == "items") {
      auto items = menus_.items(n);
      if (!items) return ErrorText{items.error()};
      json::array out;
      for (const auto& item : *items) out.push_back(entry_json(*item));
      return json::value(std::move(out));
    }
    if (command == "get") {
      auto id = arg_string(body, "id", command);
      if (!id) return ErrorText{id.error()};
      auto found = menus_.find(n, *id);
      if (!found) return ErrorText{found.error()};
      return *found ? entry_json(**found) : json::value(nullptr);
    }
    if (command == "text") {
      auto text = menus_.text(n);
      if (!text) return ErrorText{text.error()};
      return json::value(*text);
    }
    if (command == "is_enabled" || command == "is_checked") {
      auto value = command == "is_enabled" ? menus_.enabled(n) : menus_.checked(n);
      if (!value) return ErrorText{value.error()};
      return json::value(*value);
    }
    return ErrorText{"Command plugin:menu|" + std::string(command) + " not found"};
  }();
  // Nothing is refreshed after a failed reply, since the model refused the change.
  if (reply && changes == Change::Entries) refresh_menus();
  if (reply && changes == Change::Entry) refresh_menu_entry(n);
  answer(call, std::move(reply));
  return true;
}

}  // namespace fh::platform
