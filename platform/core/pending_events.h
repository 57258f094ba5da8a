// Page events waiting for their window's next delivery. A backend hands a
// window all of its pending events in one go, once per turn of its loop,
// instead of one script call per event; the order of a window's events is
// kept.
//
// Thread-safe: every method may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fh::platform {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

class PendingEvents {
 public:
  // Queues one event for `window`. True when the window had nothing queued:
  // the caller then schedules one delivery, which take()s the batch.
  bool push(const std::string& window, PageEvent event);

  // Everything queued for `window`, in order; the queue is then empty.
  std::vector<PageEvent> take(const std::string& window);

  // Drops what is queued for `window` (it went away).
  void forget(const std::string& window);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<PageEvent>, std::less<>> queued_;  // GUARDED_BY(mu_)
};

}  // namespace fh::platform
