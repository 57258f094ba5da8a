// The notification page service of the GTK backend, on libnotify (the
// desktop's org.freedesktop.Notifications service). The command list is in
// platform/core/app_core.h. Every notification shown is kept until the
// desktop reports it closed, so that the page can list and close the ones
// still shown; actions a user clicks reach the page as "notification-action"
// events. Nothing is ever scheduled or pending, and there are no channels.
//
// Threads: the service's state lives on the main thread; each command
// reads its arguments where it is called and does the rest there.
#include <libnotify/notify.h>

#include <boost/json.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/gobject_ref.h"
#include "platform/core/invoke_args.h"
#include "platform/gtk/gtk_backend.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

constexpr std::int64_t kMaxId = 2147483647;  // ids are 32-bit on other desktops

struct Action {
  std::string id, title;
};

// One notification as the page asked for it.
struct Request {
  std::optional<std::int64_t> id;
  std::optional<std::string> title, body, icon, action_type;
};

using Pending = std::shared_ptr<InvokeResolver>;

// Reads one notification's options: `args` itself, or its `options` object.
Result<Request> read_request(const json::object& given, std::string_view command) {
  const json::object* args = &given;
  if (const json::value* options = given.if_contains("options"); options && options->is_object())
    args = &options->as_object();
  Request r;
  for (auto [key, field] : {std::pair{"title", &Request::title}, std::pair{"body", &Request::body},
                            std::pair{"icon", &Request::icon}, std::pair{"actionTypeId", &Request::action_type}}) {
    const json::value* v = args->if_contains(key);
    if (!v || v->is_null()) continue;
    if (!v->is_string()) return error_text(invalid_args_text(key, command, invalid_type_reason(*v, "a string")));
    r.*field = std::string(v->as_string());
  }
  if (const json::value* id = args->if_contains("id"); id && !id->is_null()) {
    auto n = whole_number(*id);
    if (!n || *n > static_cast<std::uint64_t>(kMaxId))
      return error_text(invalid_args_text("id", command, invalid_type_reason(*id, "a notification id (0 to 2^31-1)")));
    r.id = static_cast<std::int64_t>(*n);
  }
  if (const json::value* when = args->if_contains("schedule"); when && !when->is_null())
    return error_text("scheduled notifications are not supported on this desktop: a notification is shown at once");
  if (!r.title && !r.body)
    return error_text("invalid args for command `" + std::string(command) + "`: expected a title or a body");
  return r;
}

// The ids in `notifications`: whole numbers, or objects with an `id`.
Result<std::vector<std::int64_t>> read_ids(const InvokeBody& body, std::string_view command) {
  auto value = arg_value(body, "notifications", command);
  if (!value) return error_text(value.error());
  if (!(*value)->is_array())
    return error_text(invalid_args_text("notifications", command, invalid_type_reason(**value, "a list of ids")));
  std::vector<std::int64_t> out;
  for (const auto& item : (*value)->get_array()) {
    const json::value* id = &item;
    if (item.is_object()) id = item.as_object().if_contains("id");
    auto n = id ? whole_number(*id) : std::nullopt;
    if (!n)
      return error_text(invalid_args_text("notifications", command, invalid_type_reason(item, "a notification id")));
    out.push_back(static_cast<std::int64_t>(*n));
  }
  return out;
}

class NotificationService : public PageService {
 public:
  std::string_view name() const override { return "notification"; }

  bool handle(std::string_view command, Invoke& call, const AppHandle& app) override {
    if (command == "is_permission_granted") {
      call.resolver.resolve(true);
    } else if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
      call.resolver.resolve("granted");
    } else if (command == "register_listener") {
      call.resolver.resolve(nullptr);  // the events go to the page's own listeners
    } else if (command == "get_pending" || command == "list_channels") {
      call.resolver.resolve(json::array());
    } else if (command == "create_channel") {
      call.resolver.reject("notification channels are not supported on this desktop");
    } else if (command == "delete_channel") {
      auto id = arg_string(call.body, "id", command);
      call.resolver.reject(id ? "no notification channel with the id `" + *id + "`" : id.error());
    } else if (command == "cancel") {
      // Nothing is ever pending: there is nothing to cancel.
      auto ids = read_ids(call.body, command);
      if (!ids) return call.resolver.reject(ids.error()), true;
      call.resolver.resolve(nullptr);
    } else if (command == "notify" || command == "show" || command == "batch") {
      show(command, call, app);
    } else if (command == "get_active") {
      on_main(call, [this](const Pending& pending) {
        json::array list;
        for (const auto& [id, shown] : shown_)
          list.push_back(json::object{{"id", id}, {"title", shown.title}, {"body", shown.body}});
        pending->resolve(list);
      });
    } else if (command == "remove_active") {
      auto ids = read_ids(call.body, command);
      if (!ids) return call.resolver.reject(ids.error()), true;
      on_main(call, [this, ids = std::move(*ids)](const Pending& pending) {
        for (auto id : ids) close(id);
        pending->resolve(nullptr);
      });
    } else if (command == "register_action_types") {
      register_action_types(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  struct Shown {
    GRef<NotifyNotification> notification;
    std::string title, body;
  };
  // What an action's callback needs; freed by libnotify with the action.
  struct ActionCtx {
    AppCore* core;
    std::int64_t id;
    std::string type, action;
  };

  template <class F>
  static void on_main(Invoke& call, F fn) {
    gtk::post_to_main(
        [pending = std::make_shared<InvokeResolver>(std::move(call.resolver)), fn = std::move(fn)] { fn(pending); });
  }

  void register_action_types(Invoke& call) {
    auto types = arg_value(call.body, "types", "register_action_types");
    if (!types) return call.resolver.reject(types.error());
    const auto bad =
        invalid_args_text("types", "register_action_types", "expected a list of {id, actions: [{id, title}]}");
    if (!(*types)->is_array()) return call.resolver.reject(bad);
    std::map<std::string, std::vector<Action>> read;
    for (const auto& t : (*types)->get_array()) {
      const json::object* type = t.if_object();
      const json::value* id = type ? type->if_contains("id") : nullptr;
      const json::value* actions = type ? type->if_contains("actions") : nullptr;
      if (!id || !id->is_string() || !actions || !actions->is_array()) return call.resolver.reject(bad);
      std::vector<Action> list;
      for (const auto& a : actions->as_array()) {
        const json::object* action = a.if_object();
        const json::value* aid = action ? action->if_contains("id") : nullptr;
        const json::value* title = action ? action->if_contains("title") : nullptr;
        if (!aid || !aid->is_string() || !title || !title->is_string()) return call.resolver.reject(bad);
        list.push_back({std::string(aid->as_string()), std::string(title->as_string())});
      }
      read[std::string(id->as_string())] = std::move(list);
    }
    on_main(call, [this, read = std::move(read)](const Pending& pending) {
      for (const auto& [id, actions] : read) action_types_[id] = actions;
      pending->resolve(nullptr);
    });
  }

  void show(std::string_view command, Invoke& call, const AppHandle& app) {
    std::vector<Request> requests;
    const auto* body = std::get_if<json::value>(&call.body);
    const json::object* args = body ? body->if_object() : nullptr;
    if (!args)
      return call.resolver.reject("invalid args for command `" + std::string(command) + "`: expected an object");
    if (command == "batch") {
      const json::value* list = args->if_contains("notifications");
      if (!list || !list->is_array())
        return call.resolver.reject(invalid_args_text("notifications", command, "expected a list of notifications"));
      for (const auto& item : list->as_array()) {
        if (!item.is_object())
          return call.resolver.reject(invalid_args_text("notifications", command, invalid_type_reason(item, "a map")));
        auto r = read_request(item.as_object(), command);
        if (!r) return call.resolver.reject(r.error());
        requests.push_back(std::move(*r));
      }
    } else {
      auto r = read_request(*args, command);
      if (!r) return call.resolver.reject(r.error());
      requests.push_back(std::move(*r));
    }
    on_main(call, [this, core = &app.core(), name = app.context().package_info.name,
                   requests = std::move(requests)](const Pending& pending) {
      if (!notify_is_initted() && !notify_init(name.c_str()))
        return pending->reject("failed to show the notification: the notification service is not available");
      for (const auto& r : requests)
        if (auto err = show_one(*core, name, r)) return pending->reject("failed to show the notification: " + *err);
      pending->resolve(nullptr);
    });
  }

  // Main thread. Shows `r`, replacing the shown notification with its id.
  std::optional<std::string> show_one(AppCore& core, const std::string& app_name, const Request& r) {
    std::vector<Action> actions;
    if (r.action_type) {
      auto it = action_types_.find(*r.action_type);
      if (it == action_types_.end()) return "no action type with the id `" + *r.action_type + "` was registered";
      actions = it->second;
    }
    const std::int64_t id = r.id.value_or(next_id_);
    next_id_ = std::max(next_id_, id + 1);
    if (next_id_ > kMaxId) next_id_ = 1;
    const std::string title = r.title.value_or(app_name);
    const std::string body = r.body.value_or("");
    auto it = shown_.find(id);
    GRef<NotifyNotification> fresh;  // a new notification, ours until it is shown
    NotifyNotification* n = nullptr;
    if (it != shown_.end()) {
      n = it->second.notification.get();
      notify_notification_update(n, title.c_str(), r.body ? body.c_str() : nullptr, r.icon ? r.icon->c_str() : nullptr);
      notify_notification_clear_actions(n);
    } else {
      fresh.reset(
          notify_notification_new(title.c_str(), r.body ? body.c_str() : nullptr, r.icon ? r.icon->c_str() : nullptr));
      n = fresh.get();
      g_signal_connect(n, "closed", G_CALLBACK(on_closed), this);
    }
    for (const auto& a : actions)
      notify_notification_add_action(n, a.id.c_str(), a.title.c_str(), NOTIFY_ACTION_CALLBACK(on_action),
                                     new ActionCtx{&core, id, *r.action_type, a.id},
                                     [](gpointer data) { delete static_cast<ActionCtx*>(data); });
    GRef<GError> error;
    if (!notify_notification_show(n, error.out())) return error_message(error);
    if (it == shown_.end())
      shown_.emplace(id, Shown{std::move(fresh), title, body});
    else
      it->second.title = title, it->second.body = body;
    return std::nullopt;
  }

  void close(std::int64_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    GRef<NotifyNotification> n = std::move(it->second.notification);
    shown_.erase(it);
    notify_notification_close(n.get(), nullptr);
    g_signal_handlers_disconnect_by_data(n.get(), this);
  }

  static void on_closed(NotifyNotification* n, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it)
      if (it->second.notification.get() == n) {
        GRef<NotifyNotification> ours = std::move(it->second.notification);
        self->shown_.erase(it);
        g_signal_handlers_disconnect_by_data(n, self);
        return;
      }
  }

  static void on_action(NotifyNotification*, char*, gpointer data) {
    const auto& ctx = *static_cast<ActionCtx*>(data);
    json::object payload{{"id", ctx.id}, {"actionTypeId", ctx.type}, {"actionId", ctx.action}};
    ctx.core->emit("notification-action", json::serialize(payload));
  }

  // Main thread only.
  std::map<std::int64_t, Shown> shown_;
  std::map<std::string, std::vector<Action>> action_types_;
  std::int64_t next_id_ = 1;
};

}  // namespace

std::unique_ptr<PageService> notification_service() { return std::make_unique<NotificationService>(); }

}  // namespace fh::platform
