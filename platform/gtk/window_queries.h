// The read-only side of windows and displays for the window service. All
// figures in physical pixels. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <utility>

#include "platform/core/backend.h"

namespace fh::platform::gtk {

// The geometry and state of `window`, whose web view is `webview`.
WindowInfo window_info(GtkWidget* window, WebKitWebView* webview);
// The displays, and which one is the primary.
MonitorList monitors();
// The pointer on the virtual screen; nullopt without a pointer.
std::optional<std::pair<double, double>> cursor_position();
// "dark" when the settings ask for a dark variant or name a dark theme,
// "light" otherwise; nullopt without settings.
std::optional<std::string> theme();

}  // namespace fh::platform::gtk
