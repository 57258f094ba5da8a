// Page events queued per window until the window's next delivery.
#include "platform/core/pending_events.h"

namespace fh::platform {

// A first push for a window creates its empty list before the event is appended.
bool PendingEvents::push(const std::string& window, PageEvent event) {
  std::lock_guard lock(mu_);
  auto& list = queued_[window];
  list.push_back(std::move(event));
  // A size of one means the window had nothing queued, so one delivery is scheduled per batch, and
  // later pushes join the batch until take() runs.
  return list.size() == 1;
}

std::vector<PageEvent> PendingEvents::take(const std::string& window) {
  std::lock_guard lock(mu_);
  auto it = queued_.find(window);
  if (it == queued_.end()) return {};
  std::vector<PageEvent> out = std::move(it->second);
  // Erasing the entry makes the next push start a fresh list and report true again.
  queued_.erase(it);
  return out;
}

void PendingEvents::forget(const std::string& window) {
  std::lock_guard lock(mu_);
  queued_.erase(window);
}

}  // namespace fh::platform
