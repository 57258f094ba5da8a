// Argument readers for page calls, with our own error texts.
#include "platform/core/invoke_args.h"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>

namespace fh::platform {

namespace json = boost::json;

// Builds the full error text around `reason`. The 40 reserved bytes cover the 32 fixed characters,
// so the appends never reallocate.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out;
  out.reserve(40 + key.size() + command.size() + reason.size());
  out.append("invalid args `").append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

namespace {
// Shortest text that reads back as the same double, always with a decimal
// point or exponent so that it cannot be taken for an integer.
std::string float_text(double d) {
  // NaN and the infinities get fixed words here and never reach to_chars or the ".0" suffix.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // to_chars with no format gives the shortest text that reads back as the same double. For
  // example, 2.0 prints as "2" and then becomes "2.0", while 1e20 prints as "1e+20" and keeps its
  // exponent.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, res.ptr);
  if (out.find_first_of(".e") == std::string::npos) out.append(".0");
  return out;
}
}  // namespace

// Maps each JSON kind to the phrase used after "invalid type: ". Strings are serialized, so they
// appear with JSON quotes and escapes.
std::string describe_json_value(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return v.get_bool() ? "boolean `true`" : "boolean `false`";
    case json::kind::int64:
      return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64:
      return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_:
      return "floating point `" + float_text(v.get_double()) + "`";
    case json::kind::string:
      return "string " + json::serialize(v);
    case json::kind::array:
      return "sequence";
    case json::kind::object:
      return "map";
  }
  // Keeps every path returning a value after the switch.
  return "value";
}

std::string invalid_type_reason(const json::value& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

// The body is either JSON or a bytes payload. A bytes payload can hold no keys, so asking for one
// is an error of its own kind.
Result<const json::value*> arg_value(const InvokeBody& body, std::string_view key, std::string_view command) {
  const auto* value = std::get_if<json::value>(&body);
  if (!value) {
    return ErrorText{invalid_args_text(key, command,
                                       "command " + std::string(command) + " expected a value for key " +
                                           std::string(key) + " but the IPC call used a bytes payload")};
  }
  // JSON that is not an object, such as an array or a number, gives the missing-key error rather
  // than a type error.
  const json::value* found = value->is_object() ? value->get_object().if_contains(key) : nullptr;
  if (!found)
    return ErrorText{invalid_args_text(
        key, command, "command " + std::string(command) + " missing required key " + std::string(key))};
  return found;
}

Result<std::string> arg_string(const InvokeBody& body, std::string_view key, std::string_view command) {
  auto value = arg_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!(*value)->is_string())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a string"))};
  const json::string& s = (*value)->get_string();
  // Builds the string in place from data and size, so NUL characters inside the JSON string are
  // kept.
  return Result<std::string>(boost::system::in_place_value, s.data(), s.size());
}

Result<std::optional<std::string>> arg_optional_string(const InvokeBody& body, std::string_view key,
                                                       std::string_view command) {
  auto value = arg_value(body, key, command);
  if (!value) {
    // For a JSON body, the only way arg_value fails is a missing key, which counts as absent here.
    // A bytes payload still fails.
    if (std::holds_alternative<json::value>(body)) return std::optional<std::string>();  // missing: absent
    return ErrorText{value.error()};
  }
  if ((*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a string"))};
  const json::string& s = (*value)->get_string();
  return std::optional<std::string>(std::string(s.data(), s.size()));
}

Result<const json::value*> arg_optional_value(const InvokeBody& body, std::string_view key, std::string_view command) {
  auto value = arg_value(body, key, command);
  if (!value) {
    // Follows the same rule as arg_optional_string: only the bytes-payload failure is passed on.
    if (std::holds_alternative<json::value>(body)) return static_cast<const json::value*>(nullptr);
    return ErrorText{value.error()};
  }
  // A missing key and JSON null both give nullptr, so callers cannot tell them apart.
  if ((*value)->is_null()) return static_cast<const json::value*>(nullptr);
  return *value;
}

Result<bool> arg_bool(const InvokeBody& body, std::string_view key, std::string_view command) {
  auto value = arg_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!(*value)->is_bool())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a boolean"))};
  return (*value)->get_bool();
}

Result<std::optional<bool>> arg_optional_bool(const InvokeBody& body, std::string_view key, std::string_view command) {
  // Going through arg_optional_value folds missing and null into nullopt before the type check.
  auto value = arg_optional_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!*value) return std::optional<bool>();
  if (!(*value)->is_bool())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a boolean"))};
  return std::optional<bool>((*value)->get_bool());
}

// A page's number may arrive as int64, uint64 or double, so all three are read. kMax is 2^53 =
// 9007199254740992, the largest whole number a double holds with every smaller one exact.
std::optional<std::uint64_t> whole_number(const json::value& v) {
  constexpr std::uint64_t kMax = std::uint64_t{1} << 53;
  if (v.is_int64()) {
    // Negatives are refused before the cast, which would otherwise turn -1 into 2^64 - 1.
    if (v.get_int64() < 0) return std::nullopt;
    auto n = static_cast<std::uint64_t>(v.get_int64());
    return n <= kMax ? std::optional(n) : std::nullopt;
  }
  if (v.is_uint64()) return v.get_uint64() <= kMax ? std::optional(v.get_uint64()) : std::nullopt;
  if (v.is_double()) {
    double d = v.get_double();
    // !(d >= 0) also rejects NaN, and the trunc comparison rejects fractions. For example, 3.0
    // gives 3, while 3.5 and -1.0 give nullopt.
    if (!(d >= 0) || d > static_cast<double>(kMax) || std::trunc(d) != d) return std::nullopt;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

Result<std::uint64_t> arg_whole(const InvokeBody& body, std::string_view key, std::string_view command,
                                std::string_view expected) {
  auto value = arg_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  auto n = whole_number(**value);
  // The error names the value found against `expected`, for example "invalid type: floating point
  // `1.5`, expected a resource id".
  if (!n) return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, expected))};
  return *n;
}

Result<std::optional<std::uint64_t>> arg_optional_whole(const InvokeBody& body, std::string_view key,
                                                        std::string_view command, std::string_view expected) {
  auto value = arg_optional_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!*value) return std::optional<std::uint64_t>();
  auto n = whole_number(**value);
  // Applies the same range and wholeness rule as arg_whole, once the argument is known to be
  // present and non-null.
  if (!n) return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, expected))};
  return std::optional<std::uint64_t>(*n);
}

}  // namespace fh::platform
