// Reading a FolderHandle argument (object or three-element array) with the texts the page sees.
#include "library/handle_args.h"

#include <array>
#include <optional>

#include "platform/core/invoke_args.h"

namespace fh::library {

namespace json = boost::json;

namespace {
std::string to_std(const json::string& s) { return std::string(s.data(), s.size()); }

// The reason a handle cannot be read, or the handle.
platform::Result<FolderHandle> handle_from_object(const json::object& obj) {
  // Slots follow kNames; members with other keys are skipped, a repeated key keeps its last value,
  // and a known key holding a non-string fails at once, before any missing field is reported.
  std::array<std::optional<std::string>, 3> fields;  // id, path, name
  static constexpr std::array<std::string_view, 3> kNames = {"id", "path", "name"};
  for (const auto& member : obj) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (member.key() != kNames[i]) continue;
      if (!member.value().is_string())
        return platform::ErrorText{platform::invalid_type_reason(member.value(), "a string")};
      fields[i] = to_std(member.value().get_string());
    }
  }
  // Checked in id, path, name order, so only the first missing field is named.
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (!fields[i]) return platform::ErrorText{"missing field `" + std::string(kNames[i]) + "`"};
  return FolderHandle{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2])};
}

platform::Result<FolderHandle> handle_from_array(const json::array& arr) {
  std::array<std::string, 3> fields;
  // Elements are checked one by one, so ["a", 1] reports the type of 1 while ["a"] reports invalid
  // length 1; a length over three is reported only after the first three pass as strings, so
  // ["a","b",3,4] gives the type error.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= arr.size())
      return platform::ErrorText{"invalid length " + std::to_string(arr.size()) +
                                 ", expected struct FolderHandle with 3 elements"};
    if (!arr[i].is_string()) return platform::ErrorText{platform::invalid_type_reason(arr[i], "a string")};
    fields[i] = to_std(arr[i].get_string());
  }
  if (arr.size() > 3)
    return platform::ErrorText{"invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array"};
  return FolderHandle{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}
}  // namespace

platform::Result<FolderHandle> deserialize_folder_handle(const platform::InvokeBody& body, std::string_view key,
                                                         std::string_view command) {
  // A failure to find the argument is passed on as its own text, without the key-and-command
  // wrapping below.
  auto value = platform::arg_value(body, key, command);
  if (!value) return platform::ErrorText{value.error()};
  const json::value& v = **value;
  platform::Result<FolderHandle> handle =
      v.is_object()  ? handle_from_object(v.get_object())
      : v.is_array() ? handle_from_array(v.get_array())
                     : platform::ErrorText{platform::invalid_type_reason(v, "struct FolderHandle")};
  // Only a shape reason from the readers above is wrapped here with key and command.
  if (!handle) return platform::ErrorText{platform::invalid_args_text(key, command, handle.error())};
  return handle;
}

}  // namespace fh::library
