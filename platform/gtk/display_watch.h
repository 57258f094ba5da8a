// The display going away, handled like a request to exit.
//
// When the connection to the X server breaks (the server ended, the display
// was killed), GDK ends the process at once from Xlib's I/O error handler,
// with status 1 and no hook of its own. watch_display_closing() puts a
// handler in front of GDK's that first fires ExitRequested and then Exit
// (exit code 1) on `core` (so the shell stops its server, as on any exit
// request) and then hands over to GDK's handler, which writes its message
// and ends the process. A display that GDK reports closed in any other way
// (another windowing system) is handled the same.
//
// Call once on the main thread, after GTK is initialised; `core` must live
// until the process ends. The run-event handlers run from inside the I/O
// error handler: they must not touch GTK or the display (stopping a child
// process is fine).
#pragma once

#include "platform/core/app_core.h"

namespace fh::platform::gtk {

void watch_display_closing(AppCore& core);

}  // namespace fh::platform::gtk
