// The GTK main thread: who it is, and getting work onto it.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/gobject_ref.h"
#include "platform/gtk/gtk_backend.h"

namespace fh::platform::gtk {

namespace {

std::thread::id g_main_thread;

// Runs the queued function once; returning G_SOURCE_REMOVE detaches the source, and GLib then
// calls free_posted on the main thread.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
// Destroy notify of the source: deletes the heap copy of the function, and with it everything the
// function captured.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void assert_main_thread(const char* what) {
  if (on_main_thread()) return;
  std::fprintf(stderr, "fernhollow: %s called off the main thread\n", what);
  std::fflush(stderr);
  std::abort();
}

void queue_on_main(std::function<void()> fn) {
  GRef<GSource> source(g_idle_source_new());
  // An idle source defaults to G_PRIORITY_DEFAULT_IDLE; raising it to G_PRIORITY_DEFAULT means
  // queued work is not held back behind every pending default-priority event.
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_posted, new std::function<void()>(std::move(fn)), free_posted);
  g_source_attach(source.get(), nullptr);  // the main context takes a reference of its own
}

void post_to_main(std::function<void()> fn) {
  // On the main thread `fn` runs synchronously, before post_to_main returns, not on a later turn
  // of the loop.
  if (on_main_thread()) {
    fn();
    return;
  }
  queue_on_main(std::move(fn));
}

}  // namespace fh::platform::gtk
