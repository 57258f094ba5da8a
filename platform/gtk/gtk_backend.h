// The GTK 3 + WebKitGTK 4.1 backend, as the GTK page services see it.
// Everything here is main-thread only unless a call says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/core/app_core.h"

namespace fh::platform::gtk {

// Runs `fn` on the GTK main thread: at once when called there, otherwise
// queued to the default main context. `fn` (and what it holds) is destroyed
// on the main thread too. Any thread.
void post_to_main(std::function<void()> fn);

// The top-level window with `label`, or nullptr. Main thread.
GtkWindow* find_window(AppCore& core, const std::string& label);

}  // namespace fh::platform::gtk
