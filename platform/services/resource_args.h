// Argument readers shared by the services whose objects the page holds by
// resource id (images, menus, tray icons). Error texts follow
// platform/core/invoke_args.h; a rid that names nothing, or something of
// another kind, gets the table's own texts (resource_table.h).
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/invoke_args.h"
#include "platform/core/resource_table.h"

namespace fh::platform {

inline constexpr std::string_view kRidExpected = "a resource id";

// The resource under the rid at `key`, which must be a T (`wanted` names T
// with its article, as Resource::kind_name does).
template <class T>
Result<std::shared_ptr<T>> arg_resource(const ResourceTable& table, const InvokeBody& body, std::string_view key,
                                        std::string_view command, std::string_view wanted) {
  auto rid = arg_whole(body, key, command, kRidExpected);
  if (!rid) return ErrorText{rid.error()};
  auto found = table.find(*rid);
  if (!found) return ErrorText{unknown_resource_text(*rid)};
  auto typed = std::dynamic_pointer_cast<T>(found);
  if (!typed) return ErrorText{wrong_resource_text(*rid, *found, wanted)};
  return typed;
}

// The same, where a missing or null value means none (nullptr).
template <class T>
Result<std::shared_ptr<T>> arg_optional_resource(const ResourceTable& table, const InvokeBody& body,
                                                 std::string_view key, std::string_view command,
                                                 std::string_view wanted) {
  auto value = arg_optional_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!*value) return std::shared_ptr<T>();
  return arg_resource<T>(table, body, key, command, wanted);
}

// Answers `call` with `reply`: its value, or its error text.
inline void answer(Invoke& call, Result<boost::json::value> reply) {
  if (!reply)
    call.resolver.reject(reply.error());
  else
    call.resolver.resolve(std::move(*reply));
}

// A list of bytes: a JSON array of whole numbers from 0 to 255.
Result<std::vector<std::uint8_t>> arg_byte_list(const InvokeBody& body, std::string_view key, std::string_view command);

// A list of resource ids, each of which must name a T.
template <class T>
Result<std::vector<std::shared_ptr<T>>> arg_resource_list(const ResourceTable& table, const InvokeBody& body,
                                                          std::string_view key, std::string_view command,
                                                          std::string_view wanted) {
  auto value = arg_value(body, key, command);
  if (!value) return ErrorText{value.error()};
  if (!(*value)->is_array())
    return ErrorText{invalid_args_text(key, command, invalid_type_reason(**value, "a list of resource ids"))};
  std::vector<std::shared_ptr<T>> out;
  for (const auto& item : (*value)->get_array()) {
    auto rid = whole_number(item);
    if (!rid) return ErrorText{invalid_args_text(key, command, invalid_type_reason(item, "a resource id"))};
    auto found = table.find(*rid);
    if (!found) return ErrorText{unknown_resource_text(*rid)};
    auto typed = std::dynamic_pointer_cast<T>(found);
    if (!typed) return ErrorText{wrong_resource_text(*rid, *found, wanted)};
    out.push_back(std::move(typed));
  }
  return out;
}

}  // namespace fh::platform
