// Unicode lower-casing through GLib's tables.
#include "platform/base/unicode_case.h"

#include <glib.h>

#include <memory>

namespace fh::platform {

std::optional<std::string> utf8_to_lower(std::string_view text) {
  // g_utf8_validate_len refuses NUL bytes as well as ill-formed sequences.
  if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                  &g_free);
  if (!lower) return std::nullopt;
  return std::string(lower.get());
}

}  // namespace fh::platform
