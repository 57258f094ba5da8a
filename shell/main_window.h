// The window "main": on the local server's pages, or on the start-up error
// page that carries a launch failure message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/app.h"

namespace fh::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "fernhollow";

// "http://127.0.0.1:" + port + "/app".
std::string server_page_url(std::uint16_t port);

// The error page's HTML with `message` HTML-escaped (&, <, >, ", ') so that
// markup in a path or an OS text shows as text.
std::string error_page_html(std::string_view message);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_"
// and "~", with upper-case hex digits.
std::string percent_encode(std::string_view bytes);

// "data:text/html," + the percent-encoded error page.
std::string error_page_url(std::string_view message);

// The window settings of each case.
platform::WindowConfig server_window_config(std::uint16_t port);
platform::WindowConfig error_window_config(std::string_view message);

}  // namespace fh::shell
