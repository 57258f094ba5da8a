// The notification page service of the GTK backend: the desktop's
// org.freedesktop.Notifications service, called over the session bus with
// GIO's asynchronous calls. The command list is in platform/core/app_core.h.
// Every notification shown is kept until the desktop reports it closed, so
// that the page can list and close the ones still shown; actions a user
// clicks reach the page as "notification-action" events. Nothing is ever
// scheduled or pending, and there are no channels.
//
// Threads: the service's state lives on the main thread, which never waits
// on the bus: a call is sent, the main loop goes on, and the page gets its
// reply when the desktop answers, or an error once kNotifyWait has passed
// without an answer (a hung notification server costs that call its wait
// and nothing else).
#include <gio/gio.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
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

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// How long a page call waits for the notification server: the session bus's
// own default for a call. FERNHOLLOW_NOTIFY_WAIT_MS shortens it (tests of a
// server that never answers); it is never made longer.
constexpr std::chrono::milliseconds kNotifyWait{25000};
std::chrono::milliseconds notify_wait() {
  static const std::chrono::milliseconds wait = [] {
    const char* v = std::getenv("FERNHOLLOW_NOTIFY_WAIT_MS");
    char* end = nullptr;
    const long long ms = v && *v ? std::strtoll(v, &end, 10) : 0;
    if (!v || !*v || *end || ms <= 0) return kNotifyWait;
    return std::min(kNotifyWait, std::chrono::milliseconds(ms));
  }();
  return wait;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  const auto whole = ms.count() / 1000, tenths = (ms.count() % 1000) / 100;
  return std::to_string(whole) + (tenths ? "." + std::to_string(tenths) : "") + " s";
}

// One page call that waits on the bus: its reply, the calls it still waits
// for, and the timer that ends the wait. Main thread only.
struct BusWait {
  InvokeResolver resolver;
  std::size_t outstanding = 0;
  guint timer = 0;
  GRef<GCancellable> cancel{g_cancellable_new()};

  void finish(std::optional<std::string> error) {
    if (timer) g_source_remove(std::exchange(timer, 0));
    g_cancellable_cancel(cancel.get());
    if (error)
      resolver.reject(*error);
    else
      resolver.resolve(nullptr);
  }
};
using Wait = std::shared_ptr<BusWait>;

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
      on_main(call, [this](InvokeResolver& resolver) {
        json::array list;
        for (const auto& [id, shown] : shown_)
          list.push_back(json::object{{"id", id}, {"title", shown.title}, {"body", shown.body}});
        resolver.resolve(list);
      });
    } else if (command == "remove_active") {
      auto ids = read_ids(call.body, command);
      if (!ids) return call.resolver.reject(ids.error()), true;
      on_main(call, [this, ids = std::move(*ids)](InvokeResolver& resolver) {
        for (auto id : ids) close(id);
        resolver.resolve(nullptr);
      });
    } else if (command == "register_action_types") {
      register_action_types(call);
    } else {
      return false;
    }
    return true;
  }

 private:
  // A notification the desktop shows, under the page's id.
  struct Shown {
    guint32 server_id = 0;  // the desktop's id for it
    std::string title, body;
    std::optional<std::string> action_type;
    std::vector<Action> actions;
  };

  template <class F>
  static void on_main(Invoke& call, F fn) {
    gtk::post_to_main([resolver = std::make_shared<InvokeResolver>(std::move(call.resolver)),
                       fn = std::move(fn)]() mutable { fn(*resolver); });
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
    on_main(call, [this, read = std::move(read)](InvokeResolver& resolver) {
      for (const auto& [id, actions] : read) action_types_[id] = actions;
      resolver.resolve(nullptr);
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
    auto wait = std::make_shared<BusWait>();
    wait->resolver = std::move(call.resolver);
    gtk::post_to_main([this, core = &app.core(), app_name = app.context().package_info.name, wait,
                       requests = std::move(requests)]() mutable {
      // Every action type is known before anything is sent.
      for (const auto& r : requests)
        if (r.action_type && !action_types_.count(*r.action_type))
          return wait->finish("failed to show the notification: no action type with the id `" + *r.action_type +
                              "` was registered");
      if (requests.empty()) return wait->finish(std::nullopt);
      core_ = core;
      wait->timer = g_timeout_add_full(
          G_PRIORITY_DEFAULT, static_cast<guint>(notify_wait().count()),
          [](gpointer data) -> gboolean {
            auto& w = *static_cast<Wait*>(data);
            w->timer = 0;
            w->finish("failed to show the notification: the notification service did not answer within " +
                      seconds_text(notify_wait()));
            return G_SOURCE_REMOVE;
          },
          new Wait(wait), [](gpointer data) { delete static_cast<Wait*>(data); });
      wait->outstanding = requests.size();
      g_bus_get(G_BUS_TYPE_SESSION, wait->cancel.get(), on_bus,
                new Sending{this, wait, std::move(app_name), std::move(requests)});
    });
  }

  // The notifications of one page call, on their way to the bus.
  struct Sending {
    NotificationService* self;
    Wait wait;
    std::string app_name;
    std::vector<Request> requests;
  };

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GRef<GError> error;
    GRef<GDBusConnection> bus(g_bus_get_finish(result, error.out()));
    if (!bus) {
      if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
        sending->wait->finish("failed to show the notification: the session bus cannot be reached (" +
                              error_message(error) + ")");
      return;
    }
    sending->self->listen(bus.get());
    for (auto& r : sending->requests) sending->self->send(bus.get(), sending->app_name, std::move(r), sending->wait);
  }

  // Follows the desktop's signals (closed, action clicked), once per connection.
  void listen(GDBusConnection* bus) {
    if (signals_bus_.get() == bus) return;
    signals_bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
    g_dbus_connection_signal_subscribe(bus, kBusName, kInterface, nullptr, kObjectPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
  }

  // The reply of one Notify call.
  struct Sent {
    NotificationService* self;
    Wait wait;
    std::int64_t id;
    Shown shown;
  };

  // Asks the desktop to show `r`, replacing the shown notification with its id.
  void send(GDBusConnection* bus, const std::string& app_name, Request r, const Wait& wait) {
    const std::int64_t id = r.id.value_or(next_id_);
    next_id_ = std::max(next_id_, id + 1);
    if (next_id_ > kMaxId) next_id_ = 1;
    Shown shown;
    shown.title = r.title.value_or(app_name);
    shown.body = r.body.value_or("");
    shown.action_type = r.action_type;
    if (r.action_type) shown.actions = action_types_[*r.action_type];
    auto it = shown_.find(id);
    const guint32 replaces = it == shown_.end() ? 0 : it->second.server_id;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& a : shown.actions) {
      g_variant_builder_add(&actions, "s", a.id.c_str());
      g_variant_builder_add(&actions, "s", a.title.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* params = g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, r.icon ? r.icon->c_str() : "",
                                     shown.title.c_str(), shown.body.c_str(), &actions, &hints, -1);
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, static_cast<int>(notify_wait().count()), wait->cancel.get(),
                           on_notified, new Sent{this, wait, id, std::move(shown)});
  }

  static void on_notified(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GRef<GError> error;
    GRef<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    BusWait& wait = *sent->wait;
    if (!reply) {
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // answered already
      if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return wait.finish("failed to show the notification: the notification service did not answer within " +
                           seconds_text(notify_wait()));
      GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
      if (remote) g_dbus_error_strip_remote_error(error.get());
      return wait.finish("failed to show the notification: " + error_message(error));
    }
    g_variant_get(reply.get(), "(u)", &sent->shown.server_id);
    sent->self->shown_[sent->id] = std::move(sent->shown);
    if (--wait.outstanding == 0) wait.finish(std::nullopt);
  }

  // Closes the notification the page knows as `id` (nothing when none is
  // shown). The desktop is told without waiting for its answer.
  void close(std::int64_t id) {
    auto it = shown_.find(id);
    if (it == shown_.end()) return;
    const guint32 server_id = it->second.server_id;
    shown_.erase(it);
    if (!signals_bus_) return;
    g_dbus_connection_call(signals_bus_.get(), kBusName, kObjectPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", server_id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           static_cast<int>(notify_wait().count()), nullptr, nullptr, nullptr);
  }

  static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string_view name = signal;
    if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 server_id = 0, reason = 0;
      g_variant_get(params, "(uu)", &server_id, &reason);
      std::erase_if(self->shown_, [&](const auto& kv) { return kv.second.server_id == server_id; });
    } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      guint32 server_id = 0;
      const char* key = nullptr;
      g_variant_get(params, "(u&s)", &server_id, &key);
      for (const auto& [id, shown] : self->shown_) {
        if (shown.server_id != server_id || !shown.action_type) continue;
        const bool ours = std::any_of(shown.actions.begin(), shown.actions.end(),
                                      [&](const Action& a) { return a.id == key; });
        if (!ours || !self->core_) return;
        json::object payload{{"id", id}, {"actionTypeId", *shown.action_type}, {"actionId", key}};
        self->core_->emit("notification-action", json::serialize(payload));
        return;
      }
    }
  }

  // Main thread only.
  std::map<std::int64_t, Shown> shown_;
  std::map<std::string, std::vector<Action>> action_types_;
  std::int64_t next_id_ = 1;
  AppCore* core_ = nullptr;                 // for action events; the app outlives its services
  GRef<GDBusConnection> signals_bus_;       // the session bus once reached
};

}  // namespace

std::unique_ptr<PageService> notification_service() { return std::make_unique<NotificationService>(); }

}  // namespace fh::platform
