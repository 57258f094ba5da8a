// The command bridge of the GTK backend: page calls in, replies and events
// out, for every web view the backend creates.
//
// Each web view gets two scripts, both for the top frame only: the page API
// (page_api.js) in the page's own script world, and the bridge's end for
// events (bridge_world.js) in an isolated world of its own.
//
// Calls. The script-message handler is in the page's world, where every
// frame can post to it; what makes a call count is the web view's key, drawn
// afresh for each web view and written into its page API alone, which sends
// it with every call together with the address of its (top) document
// (platform/core/page_message.h). A message without the key is refused
// before anything else is read. The call is attributed to the address: a
// page of our own scheme has the Local origin, every other page its address.
//
// Replies. A reply travels as the script message's own reply: "0" and an
// error text, "1" and JSON text, "2" and a string as it is (no JSON around
// it), or "4" and the table form of an array of objects. A reply of
// kParkBytes or more is parked instead (platform/core/parked_replies.h) and
// the message's reply is "3", the status ("1", "2" or "4"), the token and
// the number of pieces: the page API fetches
// "fernhollow-reply://reply/<token>/<piece>" for each piece in turn, at once,
// and the reply scheme hands the parked bytes over without copying them,
// once, to that web view and the caller's origin only. One piece at a time
// keeps the page's other replies from waiting behind the whole of a large
// one; replies left unfetched expire and have a cap per web view.
//
// Events. Events for a page are queued (platform/core/pending_events.h) and
// delivered once per turn of the main loop: one script call per window, into
// the isolated world, carries every event queued since the last one, in
// order; a frame of another origin cannot reach the event that hands them to
// the page API.
//
// Threads: calls arrive and replies and events leave on the main thread;
// replies and events given on other threads are posted to it, and what they
// hold is released there (a parked reply's bytes are released wherever the
// web engine lets go of them).
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/app_core.h"
#include "platform/core/parked_replies.h"
#include "platform/core/pending_events.h"
#include "platform/gtk/gobject_ref.h"

namespace fh::platform::gtk {

class CommandBridge {
 public:
  // Replies of this many bytes or more are fetched through the reply scheme.
  // Measured in a real window: up to about 8 MiB the script message's own
  // reply is the faster way (1.2-1.5x faster from 256 KiB to 8 MiB), from
  // about 12 MiB on the two are even and the scheme hands the bytes over
  // without copies.
  static constexpr std::size_t kParkBytes = std::size_t{8} << 20;

  // Registers the reply scheme with `web`. Main thread; `core` outlives the
  // bridge, and the bridge outlives every web view it made (the backend
  // keeps it for the life of the process).
  CommandBridge(AppCore& core, WebKitWebContext* web);
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // A new web view for the window `label`, with the bridge in it; nullptr
  // when the handler cannot be registered. The view is floating (its window
  // takes it). Main thread.
  WebKitWebView* create_view(const std::string& label);

  // The document in `label` changed: its queued events and parked replies
  // are dropped. Main thread.
  void document_changed(const std::string& label);
  // The web view of `label` is being destroyed: no more calls from it, and
  // nothing more is delivered to it. Main thread.
  void view_destroyed(const std::string& label);

  // Queues an event for the page in `label`. Any thread.
  void deliver_event(const std::string& label, std::string event, std::string payload_json);

  // Parks `reply` as a large reply to a call from `origin` in `label`;
  // returns its token. Any thread (tests use it to reach the reply scheme).
  std::string park(const std::string& label, const std::string& origin, PageReply reply) {
    return parked_.park(label, origin, std::move(reply)).token;
  }

  // Limits of the replies parked from now on (tests). Any thread.
  void set_parked_limits(const ParkedLimits& limits) { parked_.set_limits(limits); }

  // Script calls that delivered events so far. Any thread.
  std::uint64_t event_script_calls() const { return event_script_calls_.load(); }
  // Requests of the reply scheme answered so far. Main thread.
  std::uint64_t reply_requests() const { return reply_requests_; }

 private:
  class PendingReply;
  struct MessageCtx;

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data);
  static void on_reply_request(WebKitURISchemeRequest* request, gpointer data);
  void handle_message(const std::string& label, std::string_view key, JSCValue* value,
                      WebKitScriptMessageReply* reply);
  void serve_parked(WebKitURISchemeRequest* request);
  void schedule_expiry();
  void flush_events(const std::string& label);

  AppCore& core_;
  GRef<WebKitUserScript> bridge_script_;
  // The page API's text around the place of the web view's key.
  std::string page_api_head_;
  std::string page_api_tail_;
  std::map<std::string, WebKitWebView*> views_;  // main thread; the windows own the views
  ParkedReplies parked_;
  guint expiry_source_ = 0;  // main thread
  PendingEvents events_;
  std::atomic<std::uint64_t> event_script_calls_{0};
  std::uint64_t reply_requests_ = 0;  // main thread
};

}  // namespace fh::platform::gtk
