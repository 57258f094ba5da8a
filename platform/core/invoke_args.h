// Reading a page call's arguments by key, with the error texts the page sees
// when an argument cannot be read.
//
// Every text a reader gives on failure is complete:
//   "invalid args `" + key + "` for command `" + command + "`: " + reason
// where the reason is one of
//   "command <command> missing required key <key>"
//   "command <command> expected a value for key <key> but the IPC call used a bytes payload"
//   "invalid type: <what was found>, expected <what was wanted>"
// and <what was found> is describe_json_value() of the value.
//
// A payload that is JSON but not an object holds no keys: every required key
// is missing from it and every optional one is absent.
//
// All functions are pure and thread-safe; none keeps a reference to its
// arguments beyond the call, except arg_value, whose pointer lives as long
// as the body it points into.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace fh::platform {

// The complete argument error text around `reason`.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// How the argument errors describe a JSON value that has the wrong type:
// "null", "boolean `true`", "integer `5`", "integer `-5`", "floating point `1.5`",
// "string \"x\"" (JSON-escaped), "sequence", "map".
std::string describe_json_value(const boost::json::value& value);

// "invalid type: " + describe_json_value(found) + ", expected " + expected.
std::string invalid_type_reason(const boost::json::value& found, std::string_view expected);

// The value stored under `key`, or the complete error (missing key, bytes
// payload). The pointer points into `body`.
Result<const boost::json::value*> arg_value(const InvokeBody& body, std::string_view key, std::string_view command);

// A required text argument: the JSON string under `key`.
Result<std::string> arg_string(const InvokeBody& body, std::string_view key, std::string_view command);

// An optional text argument: nullopt when `key` is missing or null; any
// other value must be a JSON string. A bytes payload is refused.
Result<std::optional<std::string>> arg_optional_string(const InvokeBody& body, std::string_view key,
                                                       std::string_view command);

// An optional value under `key`: nullptr when missing or null; a bytes
// payload is refused. The pointer points into `body`.
Result<const boost::json::value*> arg_optional_value(const InvokeBody& body, std::string_view key,
                                                     std::string_view command);

// A required boolean.
Result<bool> arg_bool(const InvokeBody& body, std::string_view key, std::string_view command);
// An optional boolean: nullopt when missing or null.
Result<std::optional<bool>> arg_optional_bool(const InvokeBody& body, std::string_view key, std::string_view command);

// A required whole number from 0 to 2^53 (what a page's number holds
// exactly); `expected` names it in the error ("a resource id").
Result<std::uint64_t> arg_whole(const InvokeBody& body, std::string_view key, std::string_view command,
                                std::string_view expected = "a whole number");
// The same, optional: nullopt when missing or null.
Result<std::optional<std::uint64_t>> arg_optional_whole(const InvokeBody& body, std::string_view key,
                                                        std::string_view command,
                                                        std::string_view expected = "a whole number");

// Whether `v` is a whole number from 0 to 2^53 (1.0 counts, 1.5 does not).
std::optional<std::uint64_t> whole_number(const boost::json::value& v);

}  // namespace fh::platform
