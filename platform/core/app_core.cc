// Routing and checking page calls; the built-in event and app services; page event listeners.
#include "platform/core/app_core.h"

#include <boost/json.hpp>
#include <cmath>
#include <cstdint>

#include "platform/core/invoke_args.h"

namespace fh::platform {

namespace json = boost::json;

AppCore::AppCore() = default;
AppCore::~AppCore() = default;

namespace {
const char* json_kind_name(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "a string";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}
}  // namespace

void AppCore::handle_page_call(PageCall call) {
  auto grants = context_->authority.resolve_access(call.command, call.window_label, call.webview_label, call.origin);
  if (!grants) {
    call.resolver.reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  // Arguments are a JSON object or raw bytes; anything else never reaches a handler.
  if (const auto* args = std::get_if<json::value>(&call.body); args && !args->is_object()) {
    call.resolver.reject("invalid args for command `" + call.command + "`: expected an object or raw bytes, got " +
                         json_kind_name(*args));
    return;
  }
  Invoke invoke{std::move(call.command),      std::move(call.body),          std::move(call.resolver),
                std::move(call.window_label), std::move(call.webview_label), std::move(*grants)};
  // No exception leaves a handler through the bridge: it becomes the call's error.
  try {
    route(invoke);
  } catch (const std::exception& e) {
    invoke.resolver.reject(std::string("internal error: ") + e.what());
  } catch (...) {
    invoke.resolver.reject("internal error");
  }
}

void AppCore::route(Invoke& invoke) {
  const std::string name = invoke.command;
  constexpr std::string_view plugin_prefix = "plugin:";
  if (std::string_view(name).substr(0, plugin_prefix.size()) == plugin_prefix) {
    std::string_view rest = std::string_view(name).substr(plugin_prefix.size());
    auto bar = rest.find('|');
    if (bar != std::string_view::npos) {
      std::string_view ns = rest.substr(0, bar), command = rest.substr(bar + 1);
      if (ns == "event" && handle_event_service(command, invoke)) return;
      if (ns == "app" && handle_app_service(command, invoke)) return;
      if (ns == "window" && handle_window_service(command, invoke)) return;
      if (ns == "webview" && handle_webview_service(command, invoke)) return;
      if (ns == "path" && handle_path_service(command, invoke)) return;
      if (ns == "resources" && handle_resources_service(command, invoke)) return;
      if (ns == "image" && handle_image_service(command, invoke)) return;
      if (ns == "menu" && handle_menu_service(command, invoke)) return;
      if (ns == "tray" && handle_tray_service(command, invoke)) return;
      for (auto& service : services_)
        if (service->name() == ns && service->handle(command, invoke, handle())) return;
    }
  } else if (invoke_handler_ && invoke_handler_(invoke, handle())) {
    return;
  }
  invoke.resolver.reject("Command " + name + " not found");
}

std::optional<std::string> AppCore::run_setup() {
  if (!setup_) return std::nullopt;
  return setup_(handle());
}

void AppCore::fire_window_event(const Window& window, const WindowEvent& event) {
  if (event.kind == WindowEventKind::Destroyed) forget_window(window.label, true);
  for (auto& listener : window_listeners_) listener(handle(), window, event);
}

void AppCore::fire_run_event(RunEvent event) {
  if (run_handler_) run_handler_(handle(), std::move(event));
}

void AppCore::emit(std::string_view event, std::string payload_json) {
  if (!event_name_is_valid(event)) return;
  std::set<std::string> windows;
  {
    std::lock_guard lock(listeners_mu_);
    for (const auto& [id, l] : listeners_)
      if (l.event == event) windows.insert(l.window_label);
  }
  const std::string name(event);
  for (const auto& label : windows) backend_->deliver_event(label, name, payload_json);
}

void AppCore::forget_window(const std::string& label, bool destroyed) {
  {
    std::lock_guard lock(listeners_mu_);
    std::erase_if(listeners_, [&](const auto& kv) { return kv.second.window_label == label; });
  }
  if (destroyed) menus_.forget_window(label);
}

namespace {

// The `event` argument of an event-service command: a string that is a
// valid event name; otherwise the complete argument error.
Result<std::string> event_arg(const InvokeBody& body, std::string_view command) {
  auto event = arg_string(body, "event", command);
  if (!event) return event;
  if (!event_name_is_valid(*event))
    return error_text(invalid_args_text("event", command, "expected a valid event name"));
  return event;
}

// The `eventId` argument of unlisten: a listener id as listen gave it, a
// whole number from 0 to 2^64 - 1. Anything else (a fraction, a negative
// number, one out of range, infinity) is refused with our own text.
Result<std::uint64_t> listener_id_arg(const InvokeBody& body, std::string_view command) {
  constexpr std::string_view kExpected = "a listener id (a whole number from 0)";
  auto value = arg_value(body, "eventId", command);
  if (!value) return error_text(value.error());
  const json::value& v = **value;
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  if (v.is_double()) {
    // A page number may come as a double (1e3); only a whole one in range is an id.
    const double d = v.get_double();
    if (d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) return static_cast<std::uint64_t>(d);
  }
  if (v.is_number())
    return error_text(invalid_args_text(
        "eventId", command, "invalid value: " + describe_json_value(v) + ", expected " + std::string(kExpected)));
  return error_text(invalid_args_text("eventId", command, invalid_type_reason(v, kExpected)));
}

// The optional `payload` argument, as JSON text; "null" when absent.
std::string payload_arg(const InvokeBody& body) {
  const auto* obj = std::get_if<json::value>(&body);
  const json::value* payload = obj && obj->is_object() ? obj->get_object().if_contains("payload") : nullptr;
  return payload ? json::serialize(*payload) : "null";
}

}  // namespace

// The built-in event service: listen, unlisten, emit, emit_to. Every
// argument error is one of the texts of invoke_args.h.
bool AppCore::handle_event_service(std::string_view command, Invoke& call) {
  if (command == "listen") {
    auto event = event_arg(call.body, command);
    if (!event) {
      call.resolver.reject(event.error());
      return true;
    }
    std::uint64_t id;
    {
      std::lock_guard lock(listeners_mu_);
      id = next_listener_id_++;
      listeners_[id] = {call.window_label, std::move(*event)};
    }
    call.resolver.resolve(json::value(id));
    return true;
  }
  if (command == "unlisten") {
    auto id = listener_id_arg(call.body, command);
    if (!id) {
      call.resolver.reject(id.error());
      return true;
    }
    {
      std::lock_guard lock(listeners_mu_);
      listeners_.erase(*id);  // an id no longer (or never) listening is no error
    }
    call.resolver.resolve(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    auto event = event_arg(call.body, command);
    if (!event) {
      call.resolver.reject(event.error());
      return true;
    }
    if (command == "emit") {
      emit(*event, payload_arg(call.body));
    } else {
      auto target = arg_string(call.body, "target", command);
      if (!target) {
        call.resolver.reject(target.error());
        return true;
      }
      bool listening = false;
      {
        std::lock_guard lock(listeners_mu_);
        for (const auto& [id, l] : listeners_)
          if (l.event == *event && l.window_label == *target) listening = true;
      }
      if (listening) backend_->deliver_event(*target, *event, payload_arg(call.body));
    }
    call.resolver.resolve(nullptr);
    return true;
  }
  return false;
}

// The built-in application service: the program's name, version and identifier.
bool AppCore::handle_app_service(std::string_view command, Invoke& call) {
  if (command == "name") {
    call.resolver.resolve(json::value(context_->package_info.name));
  } else if (command == "version") {
    call.resolver.resolve(json::value(context_->config.version));
  } else if (command == "identifier") {
    call.resolver.resolve(json::value(context_->config.identifier));
  } else if (command == "shell_version") {
    call.resolver.resolve(json::value(kShellVersion));
  } else if (command == "bundle_type") {
    // Only a system package would have a bundle type; this build is never one.
    call.resolver.resolve(nullptr);
  } else if (command == "supports_multiple_windows") {
    call.resolver.resolve(true);
  } else if (command == "register_listener" || command == "remove_listener") {
    // No application-level events are sent on this platform: nothing to keep.
    call.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace fh::platform
