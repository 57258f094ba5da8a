// The GTK 3 + WebKitGTK 4.1 backend, as its own parts and the GTK page
// services see it. Everything here is main-thread only unless a call says
// otherwise.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/app_core.h"
#include "platform/core/parked_replies.h"

namespace fh::platform::gtk {

// Marks the calling thread as the GTK main thread (the backend's init does).
void set_main_thread();
// True on the GTK main thread. Any thread.
bool on_main_thread();
// Ends the process with a message naming `what` when called off the main
// thread: a main-thread-only call made elsewhere is a programming error.
void assert_main_thread(const char* what);

// Runs `fn` on the GTK main thread: at once when called there, otherwise
// queued to the default main context. `fn` (and what it holds) is destroyed
// on the main thread too. Any thread.
void post_to_main(std::function<void()> fn);
// Queues `fn` to the default main context, also when called there: it runs
// on a later turn of the loop. Any thread.
void queue_on_main(std::function<void()> fn);

// The top-level window with `label`, or nullptr. Main thread.
GtkWindow* find_window(AppCore& core, const std::string& label);

// How many script calls have carried page events to pages so far (each call
// carries a whole batch). Any thread; for tests and measurements.
std::uint64_t event_script_calls(AppCore& core);

// Requests of the reply scheme answered so far (each piece of a large reply
// is one). Main thread; for tests and measurements.
std::uint64_t reply_requests(AppCore& core);

// For tests: parks `text` as a string reply exactly as a large reply to a
// call from `origin` in the window `label` is parked, and returns the token
// (a reply this short is one piece, at "fernhollow-reply://reply/" + token + "/0").
// Main thread.
std::string park_reply_for_test(AppCore& core, const std::string& label, const std::string& origin, std::string text);

// For tests: the limits of the large replies parked from now on. Any thread.
void set_parked_limits_for_test(AppCore& core, const ParkedLimits& limits);

}  // namespace fh::platform::gtk
