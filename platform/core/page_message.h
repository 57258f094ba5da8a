// The one message a page's bridge script sends for a call, read into the
// call it asks for. The message is "<document address>\n<JSON>", the JSON
// being {"cmd": name, "args": value} (args may be left out: an empty object)
// or {"cmd": name, "bytes": base64} for a raw byte payload.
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

Result<ParsedPageCall> parse_page_message(std::string_view message);

}  // namespace fh::platform
