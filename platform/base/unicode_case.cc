// Unicode lower-casing through GLib's tables.
#include "platform/base/unicode_case.h"

#include <glib.h>

#include "platform/base/gobject_ref.h"

namespace fh::platform {

std::optional<std::string> utf8_to_lower(std::string_view text) {
  // g_utf8_validate_len refuses NUL bytes as well as ill-formed sequences.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  GCharPtr lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  if (!lower) return std::nullopt;
  return std::string(lower.get());
}

}  // namespace fh::platform
