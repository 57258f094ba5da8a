// The one message a page's API sends for a call, read into the call it asks
// for. The message is "<key>\n<document address>\n<JSON>": the key is the
// web view's own secret, known only to the page API injected into its top
// frame (any frame can post to the handler, only the page API knows the
// key); the JSON is {"cmd": name, "args": value} (args may be left out: an
// empty object) or {"cmd": name, "bytes": base64} for a raw byte payload.
//
// A pure function: any thread, no state. Every refusal is the text the page's
// call is rejected with, "invalid page call: " and the reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace fh::platform {

// The largest message taken (address, command and arguments together). The
// page API refuses larger calls before sending them; this is the check for
// everything else.
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{64} << 20;

struct ParsedPageCall {
  std::string address;  // the document that made the call, as its bridge saw it
  std::string command;
  InvokeBody body;
};

// Whether `message` (or its first characters) starts with `key` and a line
// break, every byte of the key compared whatever the others hold. `key`
// empty: never.
bool starts_with_page_key(std::string_view message, std::string_view key);

// `key` is the web view's key, never empty; a message that does not start
// with it is refused before anything else is read, and the key is compared
// in a time that does not depend on where a guess goes wrong.
Result<ParsedPageCall> parse_page_message(std::string_view message, std::string_view key);

}  // namespace fh::platform
