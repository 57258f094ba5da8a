// Page-call arguments: any payload (JSON, or raw bytes when it is not JSON)
// reads without fault; a read that succeeds gives exactly the value stored,
// and a read that fails gives the complete argument error text.
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/handle_args.h"
#include "platform/core/invoke_args.h"
#include "tests/fuzz/support/check.h"

namespace json = boost::json;

namespace {

// The command name every argument error text must carry; has_error_prefix builds its expected
// prefix from it.
constexpr std::string_view kCommand = "plugin:fuzz|read";

// True only when the text starts with the full prefix and has at least one more character after
// it, so an error with an empty reason fails. For key "a" the prefix is "invalid args `a` for
// command `plugin:fuzz|read`: ".
bool has_error_prefix(const std::string& text, std::string_view key) {
  std::string prefix = "invalid args `" + std::string(key) + "` for command `" + std::string(kCommand) + "`: ";
  return text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size();
}

// The test's own view of the argument: the value under the key when the body is a JSON object, and
// null for raw bytes, for non-object JSON or for an absent key.
const json::value* stored(const fh::platform::InvokeBody& body, std::string_view key) {
  const auto* v = std::get_if<json::value>(&body);
  if (!v || !v->is_object()) return nullptr;
  return v->get_object().if_contains(key);
}

// Callers use this only on values they know to be strings, since get_string needs one.
std::string text_of(const json::value& v) { return std::string(v.get_string().data(), v.get_string().size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  json::error_code ec;
  json::value parsed = json::parse(input, ec);
  fh::platform::InvokeBody body;
  // Input that is not JSON is kept as raw bytes, so the readers also get a byte body, where stored
  // gives null for every key.
  if (ec)
    body = std::vector<std::uint8_t>(data, data + size);
  else
    body = std::move(parsed);

  // The empty key is included because a JSON object may hold it.
  for (std::string_view key : {"a", "handle", ""}) {
    const json::value* value = stored(body, key);
    if (auto v = fh::platform::arg_value(body, key, kCommand)) {
      // A successful read must point at the very node stored in the body, not at an equal copy.
      FH_FUZZ_CHECK(*v == value);
      (void)fh::platform::describe_json_value(**v);
    } else {
      FH_FUZZ_CHECK(!value && has_error_prefix(v.error(), key));
    }
    if (auto s = fh::platform::arg_string(body, key, kCommand)) {
      FH_FUZZ_CHECK(value && value->is_string() && *s == text_of(*value));
    } else {
      FH_FUZZ_CHECK(!(value && value->is_string()) && has_error_prefix(s.error(), key));
    }
    // An absent or null argument reads as an empty optional. A value of any other kind only needs
    // to fail with the proper text.
    if (auto s = fh::platform::arg_optional_string(body, key, kCommand)) {
      if (*s)
        FH_FUZZ_CHECK(value && value->is_string() && **s == text_of(*value));
      else
        FH_FUZZ_CHECK(!value || value->is_null());
    } else {
      FH_FUZZ_CHECK(has_error_prefix(s.error(), key));
    }
    if (auto h = fh::library::deserialize_folder_handle(body, key, kCommand)) {
      // Object and array forms are both accepted. Only the array form is checked field by field,
      // as exactly [id, path, name].
      FH_FUZZ_CHECK(value && (value->is_object() || value->is_array()));
      if (value->is_array()) {
        const auto& a = value->get_array();
        FH_FUZZ_CHECK(a.size() == 3 && h->id == text_of(a[0]) && h->path == text_of(a[1]) && h->name == text_of(a[2]));
      }
    } else {
      FH_FUZZ_CHECK(has_error_prefix(h.error(), key));
    }
  }
  return 0;
}
