// The tray service (the command list is in app_core.h): tray icons in the
// tray model, shown by the backend on the desktop's tray host.
#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <functional>
#include <tuple>

#include "platform/core/app_core.h"
#include "platform/runtime/runtime.h"
#include "platform/services/image.h"
#include "platform/services/resource_args.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

// Reads the optional settings of `new` (and of the setters, one each) into
// `state`.
std::optional<std::string> read_settings(const ResourceTable& table, const InvokeBody& body, std::string_view command,
                                         TrayState& state) {
  if (auto icon = arg_optional_resource<Image>(table, body, "icon", command, "an image"); !icon)
    return icon.error();
  else if (*icon)
    state.icon = *icon;
  if (auto menu = arg_optional_resource<MenuNode>(table, body, "menu", command, "a menu entry"); !menu)
    return menu.error();
  else if (*menu) {
    if (!(*menu)->holds_items())
      return "the resource " + std::to_string((*menu)->rid()) + " is " + std::string((*menu)->kind_name()) +
             ", not a menu";
    state.menu = *menu;
  }
  for (auto [key, field] : {std::pair{"tooltip", &TrayState::tooltip}, std::pair{"title", &TrayState::title},
                            std::pair{"tempDirPath", &TrayState::temp_dir}}) {
    auto v = arg_optional_string(body, key, command);
    if (!v) return v.error();
    if (*v) state.*field = **v;
  }
  for (auto [key, field] :
       {std::pair{"visible", &TrayState::visible}, std::pair{"iconAsTemplate", &TrayState::icon_as_template},
        std::pair{"showMenuOnLeftClick", &TrayState::show_menu_on_left_click}}) {
    auto v = arg_optional_bool(body, key, command);
    if (!v) return v.error();
    if (*v) state.*field = **v;
  }
  return std::nullopt;
}

}  // namespace

bool AppCore::handle_tray_service(std::string_view command, Invoke& call) {
  static constexpr std::string_view kSetters[] = {"set_icon",
                                                  "set_icon_as_template",
                                                  "set_icon_with_as_template",
                                                  "set_menu",
                                                  "set_show_menu_on_left_click",
                                                  "set_temp_dir_path",
                                                  "set_title",
                                                  "set_tooltip",
                                                  "set_visible"};
  const bool setter = std::find(std::begin(kSetters), std::end(kSetters), command) != std::end(kSetters);
  if (!setter && command != "new" && command != "get_by_id" && command != "remove_by_id") return false;
  const InvokeBody& body = call.body;
  auto core = shared_from_this();

  if (command == "get_by_id" || command == "remove_by_id") {
    answer(call, [&]() -> Result<json::value> {
      auto id = arg_string(body, "id", command);
      if (!id) return ErrorText{id.error()};
      if (command == "get_by_id") {
        auto rid = trays_.find(*id);
        return rid ? json::value(*rid) : json::value(nullptr);
      }
      auto rid = trays_.remove(*id);
      if (!rid) return ErrorText{"no tray icon with the id `" + *id + "`"};
      resources_.take(*rid);
      backend_->run_on_main([core, id = *id] { core->backend().remove_tray(id); });
      return json::value(nullptr);
    }());
    return true;
  }

  if (command == "new") {
    auto id = arg_optional_string(body, "id", command);
    if (!id) {
      call.resolver.reject(id.error());
      return true;
    }
    TrayState state;
    if (auto err = read_settings(resources_, body, command, state)) {
      call.resolver.reject(*err);
      return true;
    }
    // The bus is asked for a tray host on the blocking pool; the icon's
    // picture is made ready there too, and shown on the main thread. The
    // page gets the rid once the icon is shown; refused, it is gone again.
    auto pending = std::make_shared<InvokeResolver>(std::move(call.resolver));
    auto make = [core, pending, id = *id, state = std::move(state)]() mutable {
      std::shared_ptr<TrayIcon> tray;
      ResourceId rid = core->resources_.add_made([&](ResourceId rid) {
        tray = std::make_shared<TrayIcon>(id.value_or(std::to_string(rid)));
        return tray;
      });
      tray->edit([&](TrayState& s) { s = std::move(state); });
      if (!core->trays_.add(tray->id(), rid)) {
        core->resources_.take(rid);
        return pending->reject("a tray icon with the id `" + tray->id() + "` already exists");
      }
      // Ahead of any setter the page may send for it meanwhile.
      tray->queue_picture_change([core, pending, tray, rid] {
        TrayState want = tray->state();
        want.menu = nullptr;  // the picture is all that is made ready
        core->backend().prepare_tray_icon(TrayIcon::view_of(tray->id(), want, core->menus_), [core, pending, tray,
                                                                                             rid](auto err) {
          const bool open = core->trays_.find(tray->id()) == rid && core->resources_.find(rid) == tray;
          if (!err && !open) err = "the tray icon " + tray->id() + " was closed before it was shown";
          if (!err) err = core->backend().show_tray(tray->view(core->menus_));
          if (err && open) {
            core->trays_.remove(tray->id());
            core->resources_.take(rid);
          }
          if (err)
            pending->reject(*err);
          else
            pending->resolve(json::value(rid));
          tray->picture_change_done();
        });
      });
    };
    boost::asio::post(rt::blocking_pool(), [core, pending, make = std::move(make)]() mutable {
      if (auto why = core->backend().tray_unavailable()) return pending->reject(*why);
      core->backend().run_on_main(std::move(make));
    });
    return true;
  }

  // The setters: {rid, <value>}.
  auto tray = arg_resource<TrayIcon>(resources_, body, "rid", command, "a tray icon");
  if (!tray) {
    call.resolver.reject(tray.error());
    return true;
  }
  // The change the setter asks for, read and checked here; it is made on the
  // main thread, to the state as it is then, and kept only when the backend
  // shows it.
  using Change = std::function<void(TrayState&)>;
  auto change = [&]() -> Result<Change> {
    if (command == "set_icon" || command == "set_icon_with_as_template") {
      auto icon = arg_optional_resource<Image>(resources_, body, "icon", command, "an image");
      if (!icon) return ErrorText{icon.error()};
      if (command == "set_icon") return Change([icon = *icon](TrayState& s) { s.icon = icon; });
      auto v = arg_bool(body, "asTemplate", command);
      if (!v) return ErrorText{v.error()};
      return Change([icon = *icon, v = *v](TrayState& s) { s.icon = icon, s.icon_as_template = v; });
    }
    if (command == "set_menu") {
      auto menu = arg_optional_resource<MenuNode>(resources_, body, "menu", command, "a menu entry");
      if (!menu) return ErrorText{menu.error()};
      if (*menu && !(*menu)->holds_items())
        return ErrorText{"the resource " + std::to_string((*menu)->rid()) + " is " +
                         std::string((*menu)->kind_name()) + ", not a menu"};
      return Change([menu = *menu](TrayState& s) { s.menu = menu; });
    }
    for (auto [name, key, field] :
         {std::tuple{"set_icon_as_template", "asTemplate", &TrayState::icon_as_template},
          std::tuple{"set_show_menu_on_left_click", "onLeft", &TrayState::show_menu_on_left_click},
          std::tuple{"set_visible", "visible", &TrayState::visible}}) {
      if (command != name) continue;
      auto v = arg_bool(body, key, command);
      if (!v) return ErrorText{v.error()};
      return Change([member = field, v = *v](TrayState& s) { s.*member = v; });
    }
    for (auto [name, key, field] : {std::tuple{"set_temp_dir_path", "path", &TrayState::temp_dir},
                                    std::tuple{"set_title", "title", &TrayState::title},
                                    std::tuple{"set_tooltip", "tooltip", &TrayState::tooltip}}) {
      if (command != name) continue;
      auto v = arg_optional_string(body, key, command);
      if (!v) return ErrorText{v.error()};
      return Change([member = field, v = v->value_or("")](TrayState& s) { s.*member = v; });
    }
    return ErrorText{"unknown tray setter " + std::string(command)};
  }();
  if (!change) {
    call.resolver.reject(change.error());
    return true;
  }
  // Makes the change to the state as it is now and keeps it when the
  // backend shows it. Main thread: setters run there one at a time.
  const auto keep = [](const std::shared_ptr<AppCore>& core, const std::shared_ptr<TrayIcon>& tray,
                       const Change& change, InvokeResolver& pending) {
    TrayState next = tray->state();
    change(next);
    // A tray icon closed in the meantime is not shown again.
    auto rid = core->trays_.find(tray->id());
    if (rid && core->resources_.find(*rid) == tray)
      if (auto err = core->backend().show_tray(TrayIcon::view_of(tray->id(), next, core->menus_)))
        return pending.reject(*err);
    tray->edit([&](TrayState& s) { s = std::move(next); });
    pending.resolve(nullptr);
  };
  auto pending = std::make_shared<InvokeResolver>(std::move(call.resolver));
  if (command != "set_icon" && command != "set_icon_with_as_template" && command != "set_temp_dir_path") {
    backend_->run_on_main([core, pending, keep, tray = *tray, change = std::move(*change)] {
      keep(core, tray, change, *pending);
    });
    return true;
  }
  // A new picture (an icon, or the folder its file is written to) is made
  // ready off the main thread first, in turn with the tray's other picture
  // changes; the rest of the state is taken as it is when it is ready.
  backend_->run_on_main([core, pending, keep, tray = *tray, change = std::move(*change)] {
    tray->queue_picture_change([core, pending, keep, tray, change] {
      auto rid = core->trays_.find(tray->id());
      if (!rid || core->resources_.find(*rid) != tray) {  // closed: nothing to make ready
        keep(core, tray, change, *pending);
        return tray->picture_change_done();
      }
      TrayState want = tray->state();
      change(want);
      want.menu = nullptr;  // the picture is all that is made ready
      core->backend().prepare_tray_icon(TrayIcon::view_of(tray->id(), want, core->menus_),
                                        [core, pending, keep, tray, change](std::optional<std::string> err) {
                                          if (err)
                                            pending->reject(*err);
                                          else
                                            keep(core, tray, change, *pending);
                                          tray->picture_change_done();
                                        });
    });
  });
  return true;
}

}  // namespace fh::platform
