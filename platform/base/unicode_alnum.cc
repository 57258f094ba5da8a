// Unicode letter/digit classification for event names, from GLib's tables.
#include <glib.h>

namespace fh::platform {

bool is_alphanumeric(char32_t cp) { return g_unichar_isalnum(static_cast<gunichar>(cp)); }

}  // namespace fh::platform
