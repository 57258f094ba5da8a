// The address a new window loads, worked out from the address it was given.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace fh::platform {

// An absolute URI is loaded as it is ("http://127.0.0.1:5173/app",
// "data:text/html,..."). A relative reference ("index.html", "/index.html")
// names one of the program's own pages and becomes
// "fernhollow://localhost/index.html". Anything else is an error text naming
// the address. Any thread.
Result<std::string> resolve_window_url(std::string_view url);

// True when `url` is an address of the program's own pages (its scheme is
// kAppScheme, compared case-insensitively).
bool is_app_url(std::string_view url);

}  // namespace fh::platform
