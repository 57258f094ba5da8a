// A stand-in desktop on a session bus for end-to-end tests: a notification
// service (org.freedesktop.Notifications) and a tray host
// (org.kde.StatusNotifierWatcher). It prints what it is asked, one line each:
//
//   READY                                  both names are owned
//   NOTIFY <id> <summary>|<body>|<action keys and labels, comma-joined>
//   CLOSE <id>                             the app closed a notification
//   TRAY <service>                         a tray icon registered itself
//
// A notification with actions gets its first action "clicked" 300 ms after
// it is shown (the ActionInvoked signal), as a user would.
//
//   DBUS_SESSION_BUS_ADDRESS=... fake_desktop [--hung]
//
// --hung: a notification server that has hung: it takes every Notify call
// (printing "HELD <summary>") and never answers it.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Introspection data for both objects; main registers interfaces[0] (notifications) and
// interfaces[1] (tray watcher) in that order, so the two interface blocks must keep their order.
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// The one session connection, set in main before any name is owned, so both on_call and the click
// timer can emit signals on it.
GDBusConnection* bus = nullptr;
// Starts at 1, so a fresh notification never gets id 0, the value Notify's replaces argument uses
// for "new".
guint32 next_id = 1;
// Counts the names acquired; READY is printed when it reaches 2.
int owned = 0;
bool hung = false;

// Flushes after each line so a test reading the pipe sees every line as soon as it happens.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Heap payload for one delayed click; click deletes it.
struct Click {
  guint32 id;
  std::string action;
};

// Runs once (G_SOURCE_REMOVE) and broadcasts ActionInvoked with no destination, so any listener on
// the bus receives it.
gboolean click(gpointer data) {
  auto* c = static_cast<Click*>(data);
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", c->id, c->action.c_str()), nullptr);
  delete c;
  return G_SOURCE_REMOVE;
}

// One handler serves both objects and dispatches on the method name alone, not on the interface.
void on_call(GDBusConnection*, const char* sender, const char*, const char* iface, const char* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  std::string m = method;
  if (m == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  }
  if (m == "GetServerInformation")
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "fernhollow", "1", "1.2"));
  if (m == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The &s strings borrow from params and stay valid only during this call; the actions iterator
    // and the hints reference are owned here and must be freed.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    if (hung) {
      say(std::string("HELD ") + summary);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // The extra reference keeps the invocation alive with no reply, so the caller waits until
      // its own timeout.
      g_object_ref(inv);  // never answered, never freed
      return;
    }
    // With replaces 0, ids count up (1, then 2); a call with replaces 1 gets id 1 again and leaves
    // next_id unchanged.
    guint32 id = replaces ? replaces : next_id++;
    std::string list, first;
    const char* a;
    int n = 0;
    // Actions alternate keys and labels: ["default","Open"] gives first "default" and list
    // "default,Open".
    while (g_variant_iter_next(actions, "&s", &a)) {
      if (n++ == 0) first = a;
      list += (list.empty() ? "" : ",") + std::string(a);
    }
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    say("NOTIFY " + std::to_string(id) + " " + summary + "|" + body + "|" + list);
    // Only the first key is clicked, 300 ms later; a notification without actions gets no click.
    if (!first.empty()) g_timeout_add(300, click, new Click{id, first});
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
  }
  if (m == "CloseNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    say("CLOSE " + std::to_string(id));
    // Announces the close with the id and the fixed reason 3 before replying.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", id, 3u), nullptr);
    return g_dbus_method_invocation_return_value(inv, nullptr);
  }
  if (m == "RegisterStatusNotifierItem") {
    const char* service;
    g_variant_get(params, "(&s)", &service);
    // When the argument is an object path (leading '/'), the caller's unique bus name is printed
    // in its place.
    say(std::string("TRAY ") + (service[0] == '/' ? sender : service));
    return g_dbus_method_invocation_return_value(inv, nullptr);
  }
  if (m == "RegisterStatusNotifierHost") return g_dbus_method_invocation_return_value(inv, nullptr);
  // Any other method name gets an UnknownMethod error carrying the interface name.
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", iface);
}

// Every property name other than the two checked here, including RegisteredStatusNotifierItems,
// reads as an empty string array.
GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  std::string p = name;
  if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (p == "ProtocolVersion") return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// Shared by both names, so READY is printed exactly once, on the second acquisition.
void on_name(GDBusConnection*, const char*, gpointer) {
  if (++owned == 2) say("READY");
}
// Losing or failing to get either name prints LOST and ends the process with status 1.
void on_lost(GDBusConnection*, const char* name, gpointer) {
  say(std::string("LOST ") + name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is examined; anything else is ignored.
  hung = argc > 1 && std::string(argv[1]) == "--hung";
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    say(std::string("ERROR ") + error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &error);
  // Static so the table outlives both registrations, which share it.
  static const GDBusInterfaceVTable vtable{on_call, on_property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[1], &vtable, nullptr, nullptr,
                                    nullptr);
  // The names are requested after both objects are registered, so a call arriving once a name is
  // owned finds its object.
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost,
                               nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost,
                               nullptr, nullptr);
  // The loop never returns; the process ends only through on_lost or a signal.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
