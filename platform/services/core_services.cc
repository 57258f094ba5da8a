// The built-in window, web view and path services (the command
// list is in app_core.h). Windows belong to the main thread: their queries
// run there through Backend::run_on_main and answer from there.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "platform/core/app_core.h"
#include "platform/services/path_ops.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

// in_place_value builds the value alternative explicitly, so the string is always the result and
// never taken as the error.
Result<std::string> ok(std::string text) { return Result<std::string>(boost::system::in_place_value, std::move(text)); }

// For example, invalid("label", "set_title", "a string") gives "invalid args `label` for command
// `set_title`: expected a string".
std::string invalid(std::string_view key, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

// Arguments are always an object here (handle_page_call refuses other JSON);
// raw bytes count as no arguments.
const json::object& args_of(const Invoke& call) {
  // The static empty object keeps the returned reference valid for the caller. A non-object JSON
  // body and a raw-bytes body both map to it, so every key lookup misses.
  static const json::object kNone;
  const auto* v = std::get_if<json::value>(&call.body);
  return v && v->is_object() ? v->as_object() : kNone;
}

// The optional string `key`: `fallback` when absent or null.
Result<std::string> string_or(const json::object& args, std::string_view key, std::string_view command,
                              std::string fallback) {
  // Only absence or null gives the fallback. A present value of another type rejects: {"label": 3}
  // is an error, {"label": null} gives fallback.
  const json::value* v = args.if_contains(key);
  if (!v || v->is_null()) return ok(std::move(fallback));
  if (!v->is_string()) return error_text(invalid(key, command, "a string"));
  return ok(std::string(v->as_string()));
}

Result<std::string> required_string(const json::object& args, std::string_view key, std::string_view command) {
  // Unlike string_or, null here counts as missing and rejects.
  const json::value* v = args.if_contains(key);
  if (!v || !v->is_string()) return error_text(invalid(key, command, "a string"));
  return ok(std::string(v->as_string()));
}

Result<std::vector<std::string>> string_list(const json::object& args, std::string_view key, std::string_view command) {
  const json::value* v = args.if_contains(key);
  // An empty array gives an empty list. A single non-string element rejects the whole list.
  if (!v || !v->is_array()) return error_text(invalid(key, command, "a list of strings"));
  std::vector<std::string> out;
  for (const auto& item : v->as_array()) {
    if (!item.is_string()) return error_text(invalid(key, command, "a list of strings"));
    out.emplace_back(item.as_string());
  }
  return out;
}

Result<double> required_number(const json::object& args, std::string_view key, std::string_view command) {
  const json::value* v = args.if_contains(key);
  // Integer and floating JSON numbers are both accepted and converted to double, so 5 becomes 5.0.
  if (!v || !v->is_number()) return error_text(invalid(key, command, "a number"));
  return v->to_number<double>();
}

json::value size_json(int width, int height) { return json::object{{"width", width}, {"height", height}}; }
// Whole numbers go out as integers.
json::value number_json(double v) {
  // The 9.0e15 bound keeps the value below 2^53, where every whole double is exact and fits int64.
  // For example, 1920.0 goes out as 1920 and 1.5 stays 1.5. NaN fails the equality test and
  // infinity fails the bound, so both stay doubles.
  if (std::trunc(v) == v && std::abs(v) < 9.0e15) return json::value(static_cast<std::int64_t>(v));
  return json::value(v);
}
json::value point_json(double x, double y) { return json::object{{"x", number_json(x)}, {"y", number_json(y)}}; }

json::value monitor_json(const std::optional<MonitorInfo>& m) {
  // No display is reported as JSON null, not as an error.
  if (!m) return nullptr;
  return json::object{{"name", m->name},
                      {"size", size_json(m->width, m->height)},
                      {"position", point_json(m->x, m->y)},
                      {"scale_factor", m->scale_factor}};
}

// The first display holding the physical point (x, y).
std::optional<MonitorInfo> monitor_at(const MonitorList& list, double x, double y) {
  // The ranges are half-open. With a display at x 0 and width 1920, x = 1920 is outside it and
  // belongs to a display starting there. Where displays overlap, the first in list order wins.
  for (const auto& m : list.monitors)
    if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height) return m;
  return std::nullopt;
}

using Flag = bool WindowInfo::*;
// This one table both marks these commands as window commands and answers them, so adding a flag
// here does both.
constexpr std::pair<std::string_view, Flag> kFlags[] = {
    {"is_fullscreen", &WindowInfo::fullscreen},   {"is_minimized", &WindowInfo::minimized},
    {"is_maximized", &WindowInfo::maximized},     {"is_focused", &WindowInfo::focused},
    {"is_decorated", &WindowInfo::decorated},     {"is_resizable", &WindowInfo::resizable},
    {"is_maximizable", &WindowInfo::maximizable}, {"is_minimizable", &WindowInfo::minimizable},
    {"is_closable", &WindowInfo::closable},       {"is_visible", &WindowInfo::visible},
    {"is_enabled", &WindowInfo::enabled},         {"is_always_on_top", &WindowInfo::always_on_top},
};

// Window queries answered from the window's WindowInfo.
std::optional<json::value> from_info(std::string_view command, const WindowInfo& info) {
  // Flags are checked first, then geometry and monitor. Commands answered elsewhere, such as
  // title, give nullopt, and the caller turns that into a "not found" error.
  for (const auto& [name, flag] : kFlags)
    if (command == name) return json::value(info.*flag);
  if (command == "inner_size") return size_json(info.inner_width, info.inner_height);
  if (command == "outer_size") return size_json(info.outer_width, info.outer_height);
  if (command == "inner_position") return point_json(info.inner_x, info.inner_y);
  if (command == "outer_position") return point_json(info.outer_x, info.outer_y);
  if (command == "scale_factor") return json::value(info.scale_factor);
  if (command == "theme") return info.theme ? json::value(*info.theme) : json::value(nullptr);
  if (command == "current_monitor") return monitor_json(info.monitor);
  return std::nullopt;
}

bool is_window_command(std::string_view command) {
  // These commands, together with kFlags, are the only ones the window service claims. A command
  // missing from both falls through to other services, even if a branch below handles it.
  static constexpr std::string_view kOthers[] = {"title",
                                                 "set_title",
                                                 "inner_size",
                                                 "outer_size",
                                                 "inner_position",
                                                 "outer_position",
                                                 "scale_factor",
                                                 "theme",
                                                 "current_monitor",
                                                 "get_all_windows",
                                                 "primary_monitor",
                                                 "monitor_from_point",
                                                 "available_monitors",
                                                 "cursor_position",
                                                 "activity_name",
                                                 "scene_identifier",
                                                 "internal_toggle_maximize"};
  for (const auto& [name, flag] : kFlags)
    if (command == name) return true;
  for (auto name : kOthers)
    if (command == name) return true;
  return false;
}

// Runs `fn` (Backend& -> Result<json::value>) on the main thread and answers the call with it.
template <class F>
void answer_on_main(const std::shared_ptr<AppCore>& core, Invoke& call, F fn) {
  // The resolver is moved out of call, so call must not be answered again afterwards. The
  // shared_ptr lets the main-thread closure own it, and the captured core keeps AppCore alive
  // until the closure runs.
  auto pending = std::make_shared<InvokeResolver>(std::move(call.resolver));
  core->backend().run_on_main([core, pending, fn = std::move(fn)] {
    Result<json::value> reply = fn(core->backend());
    // Each call gets exactly one answer: the backend's error as a rejection, otherwise the value.
    if (!reply) return pending->reject(reply.error());
    pending->resolve(*reply);
  });
}

// Backend setters return an error message or nothing. Success answers the call with null.
Result<json::value> done_or(std::optional<std::string> error) {
  if (error) return error_text(std::move(*error));
  return json::value(nullptr);
}

}  // namespace

// Returns false only for commands the window service does not claim. Once it claims one, it
// answers the call itself, either at once or later from the main thread, and returns true.
bool AppCore::handle_window_service(std::string_view command_view, Invoke& call) {
  if (!is_window_command(command_view)) return false;
  std::string command(command_view);
  const json::object& args = args_of(call);
  // The label defaults to the calling window. It is checked before any command branch, so a
  // non-string label rejects even activity_name.
  auto label = string_or(args, "label", command, call.window_label);
  if (!label) {
    call.resolver.reject(label.error());
    return true;
  }

  // These two are answered with null at once, without going to the main thread.
  if (command == "activity_name" || command == "scene_identifier") {
    call.resolver.resolve(nullptr);
    return true;
  }
  if (command == "set_title") {
    // The title is checked on the calling thread, so only a valid call reaches the main thread.
    auto title = required_string(args, "value", command);
    if (!title) {
      call.resolver.reject(title.error());
      return true;
    }
    answer_on_main(shared_from_this(), call,
                   [label = *label, title = *title](Backend& b) { return done_or(b.set_window_title(label, title)); });
    return true;
  }
  if (command == "monitor_from_point") {
    auto x = required_number(args, "x", command);
    auto y = required_number(args, "y", command);
    if (!x || !y) {
      // When both coordinates are bad, x's error is reported.
      call.resolver.reject(!x ? x.error() : y.error());
      return true;
    }
    // This query does not use the label, even though the label was checked above.
    answer_on_main(shared_from_this(), call, [x = *x, y = *y](Backend& b) -> Result<json::value> {
      return monitor_json(monitor_at(b.monitors(), x, y));
    });
    return true;
  }

  // Every other claimed command runs on the main thread. label and command are captured by value
  // because the closure outlives this call.
  answer_on_main(shared_from_this(), call,
                 [label = std::move(*label), command = std::move(command)](Backend& b) -> Result<json::value> {
                   if (command == "get_all_windows") return json::value_from(b.window_labels());
                   if (command == "available_monitors") {
                     json::array list;
                     for (const auto& m : b.monitors().monitors) list.push_back(monitor_json(m));
                     return json::value(std::move(list));
                   }
                   if (command == "primary_monitor") {
                     auto list = b.monitors();
                     // A primary index past the end of the list answers null, the same as having
                     // no primary.
                     if (!list.primary || *list.primary >= list.monitors.size()) return json::value(nullptr);
                     return monitor_json(list.monitors[*list.primary]);
                   }
                   if (command == "cursor_position") {
                     auto at = b.cursor_position();
                     if (!at) return error_text("the cursor position is not known: there is no pointer");
                     return point_json(at->first, at->second);
                   }
                   if (command == "internal_toggle_maximize") return done_or(b.toggle_maximize(label));
                   if (command == "title") {
                     auto title = b.window_title(label);
                     if (!title) return error_text(title.error());
                     return json::value(*title);
                   }
                   // Flags, sizes, positions, theme and current monitor are all read from one
                   // WindowInfo snapshot. An unknown label rejects with the backend's message.
                   auto info = b.window_info(label);
                   if (!info) return error_text(info.error());
                   auto reply = from_info(command, *info);
                   // This is reached only for a command that is claimed above but handled by no
                   // branch.
                   if (!reply) return error_text("Command plugin:window|" + command + " not found");
                   return std::move(*reply);
                 });
  return true;
}

bool AppCore::handle_webview_service(std::string_view command_view, Invoke& call) {
  std::string command(command_view);
  // Only these four commands are claimed. Anything else returns false and is left to other
  // services.
  if (command != "get_all_webviews" && command != "webview_position" && command != "webview_size" &&
      command != "internal_toggle_devtools")
    return false;
  // The label defaults to the calling web view's label rather than the window's.
  auto label = string_or(args_of(call), "label", command, call.webview_label);
  if (!label) {
    call.resolver.reject(label.error());
    return true;
  }
  answer_on_main(shared_from_this(), call,
                 [label = std::move(*label), command = std::move(command)](Backend& b) -> Result<json::value> {
                   if (command == "get_all_webviews") {
                     json::array list;
                     // Each window label is reported as a web view whose window label is the same
                     // string.
                     for (const auto& l : b.window_labels())
                       list.push_back(json::object{{"label", l}, {"windowLabel", l}});
                     return json::value(std::move(list));
                   }
                   if (command == "internal_toggle_devtools") return done_or(b.toggle_devtools(label));
                   auto info = b.window_info(label);
                   // The backend's own error is replaced by a message that names the label.
                   if (!info) return error_text("no web view with the label `" + label + "`");
                   if (command == "webview_position") return point_json(info->webview_x, info->webview_y);
                   // webview_size is the only command left at this point.
                   return size_json(info->webview_width, info->webview_height);
                 });
  return true;
}

// Path commands run synchronously on the calling thread. Unlike the window and web view services,
// they never touch the main thread or the backend.
bool AppCore::handle_path_service(std::string_view command, Invoke& call) {
  static constexpr std::string_view kCommands[] = {"basename",  "dirname", "extname", "is_absolute",
                                                   "normalize", "join",    "resolve", "resolve_directory"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) return false;
  const json::object& args = args_of(call);
  auto reply = [&]() -> Result<json::value> {
    if (command == "join" || command == "resolve") {
      auto parts = string_list(args, "paths", command);
      if (!parts) return error_text(parts.error());
      if (command == "join") return json::value(paths::join(*parts));
      std::error_code ec;
      // resolve reads the process working directory at call time. If that directory cannot be
      // read, the call rejects instead of using a guessed base.
      auto cwd = std::filesystem::current_path(ec);
      if (ec) return error_text("cannot resolve: the working directory is not known (" + ec.message() + ")");
      return json::value(paths::resolve(*parts, cwd.string()));
    }
    if (command == "resolve_directory") {
      auto name = required_string(args, "directory", command);
      if (!name) return error_text(name.error());
      // "path" is optional here. The empty default makes the reply the base directory itself, with
      // no join.
      auto sub = string_or(args, "path", command, "");
      if (!sub) return error_text(sub.error());
      auto base = paths::base_directory(*name, paths::current_dir_env(), context_->config.identifier);
      if (!base) return error_text(base.error());
      return json::value(sub->empty() ? *base : paths::join({*base, *sub}));
    }
    // Every remaining command requires "path". If it is missing, the call rejects before any
    // branch runs.
    auto path = required_string(args, "path", command);
    if (!path) return error_text(path.error());
    if (command == "basename") {
      auto ext = string_or(args, "ext", command, "");
      if (!ext) return error_text(ext.error());
      return json::value(paths::basename(*path, *ext));
    }
    if (command == "dirname") return json::value(paths::dirname(*path));
    if (command == "extname") return json::value(paths::extname(*path));
    if (command == "is_absolute") return json::value(paths::is_absolute(*path));
    // normalize is the only command left at this point.
    return json::value(paths::normalize(*path));
  }();
  // The reply is computed in full first, then the call is answered exactly once, either rejected
  // or resolved.
  if (!reply)
    call.resolver.reject(reply.error());
  else
    call.resolver.resolve(*reply);
  return true;
}

}  // namespace fh::platform
