// Reading the bridge's raw page message into a call, or the refusal text.
#include "platform/core/page_message.h"

#include <glib.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <vector>

#include "platform/base/gobject_ref.h"

namespace fh::platform {

namespace json = boost::json;

namespace {

// Standard base64 with "=" padding, nothing else (no line breaks, no spaces).
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Base64 text comes in groups of four characters, so any other length is refused before the
  // characters are looked at.
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // An "=" passes here only in one of the last two positions; the check below then refuses any
    // other character after the first "=".
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= text.size());
    if (!ok) return std::nullopt;
  }
  // "=" is only padding: nothing but "=" may follow the first one.
  if (auto eq = text.find('=');
      eq != std::string_view::npos && text.find_first_not_of('=', eq) != std::string_view::npos)
    return std::nullopt;
  // Empty text decodes to no bytes without calling into GLib.
  if (text.empty()) return std::vector<std::uint8_t>{};
  // g_base64_decode reads a NUL-terminated C string, and a string_view need not end in one, hence
  // the copy.
  std::string copy(text);
  gsize len = 0;
  // GRef owns the decoded buffer and releases it once its bytes are copied into the vector.
  GRef<guchar> raw(g_base64_decode(copy.c_str(), &len));
  return std::vector<std::uint8_t>(raw.get(), raw.get() + len);
}

ErrorText refusal(std::string reason) { return error_text("invalid page call: " + std::move(reason)); }

}  // namespace

bool starts_with_page_key(std::string_view message, std::string_view key) {
  // The message must be longer than the key and hold a line break right after it. For key "abc",
  // the message "abc\n..." passes this test and "abcd..." does not.
  if (key.empty() || message.size() <= key.size() || message[key.size()] != '\n') return false;
  // Every byte's difference is ORed in with no early exit, so the loop runs the key's full length
  // whatever the first mismatch.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    diff |= static_cast<unsigned char>(message[i] ^ key[i]);
  return diff == 0;
}

Result<ParsedPageCall> parse_page_message(std::string_view message, std::string_view key) {
  if (!starts_with_page_key(message, key)) return refusal("not sent by this window's page API");
  // The key and its line break are dropped, so the size limit counts only the address and the
  // JSON.
  message.remove_prefix(key.size() + 1);
  if (message.size() > kMaxPageMessageBytes)
    return refusal("too large: " + std::to_string(message.size()) + " bytes, the limit is " +
                   std::to_string(kMaxPageMessageBytes) + " bytes");
  const auto newline = message.find('\n');
  if (newline == std::string_view::npos) return refusal("no document address");

  boost::system::error_code ec;
  // The address is everything before the first line break after the key, and the JSON is
  // everything after it. A line break inside the JSON therefore stays part of the JSON.
  json::value parsed = json::parse(message.substr(newline + 1), ec);
  if (ec) return refusal("the message is not valid JSON (" + ec.message() + ")");
  json::object* call = parsed.if_object();
  const json::value* cmd = call ? call->if_contains("cmd") : nullptr;
  if (!cmd || !cmd->is_string()) return refusal("no command name");

  // The body starts as an empty JSON object, which is what a call with neither "bytes" nor "args"
  // receives.
  ParsedPageCall out{std::string(message.substr(0, newline)), std::string(cmd->get_string()), json::object()};
  // "bytes" is checked before "args", so a call that holds both keeps only its byte payload.
  if (const json::value* b64 = call->if_contains("bytes")) {
    auto decoded = b64->is_string() ? decode_base64(b64->get_string()) : std::nullopt;
    if (!decoded) return refusal("the byte payload is not valid base64");
    out.body = std::move(*decoded);
  } else if (json::value* args = call->if_contains("args")) {
    // The arguments are moved out of the parsed tree, which is local to this call.
    out.body = std::move(*args);
  }
  return out;
}

}  // namespace fh::platform
