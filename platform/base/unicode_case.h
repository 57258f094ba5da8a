// Unicode case mapping, from GLib's tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fh::platform {

// Full Unicode lower-casing of UTF-8 text (a character may become several,
// e.g. U+0130 becomes "i" and a combining dot; U+212A KELVIN SIGN becomes
// "k"). Gives nothing for text that is not valid UTF-8 or that holds a NUL.
// Thread-safe.
std::optional<std::string> utf8_to_lower(std::string_view text);

}  // namespace fh::platform
