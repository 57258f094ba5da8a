// The display going away, handled like a request to exit (display_watch.h).
#include "platform/gtk/display_watch.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <cstdio>

namespace fh::platform::gtk {

namespace {

// Main thread only: Xlib calls its I/O error handler on the thread whose
// call found the connection broken, and only the main thread talks to X.
AppCore* g_core = nullptr;
XIOErrorHandler g_gdk_handler = nullptr;
bool g_closing = false;

// Fires the exit events once; a second entry (a handler touching the dead
// display) ends the process at once.
void exit_for_lost_display() {
  if (g_closing) ::_exit(1);
  g_closing = true;
  if (g_core) {
    g_core->fire_run_event({RunEvent::Kind::ExitRequested, 1, {}});
    g_core->fire_run_event({RunEvent::Kind::Exit, 1, {}});
  }
  std::fflush(nullptr);
}

int on_io_error(Display* display) {
  exit_for_lost_display();
  if (g_gdk_handler) g_gdk_handler(display);  // writes GDK's message and ends the process
  ::_exit(1);
}

void on_display_closed(GdkDisplay*, gboolean, gpointer) {
  exit_for_lost_display();
  ::_exit(1);
}

}  // namespace

void watch_display_closing(AppCore& core) {
  g_core = &core;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  if (GDK_IS_X11_DISPLAY(display)) g_gdk_handler = XSetIOErrorHandler(on_io_error);
  g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), nullptr);
}

}  // namespace fh::platform::gtk
