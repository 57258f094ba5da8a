// The Linux watcher's own entry point, for tests that need to hold its event
// stream back (to make the kernel's queue overflow, for one).
#pragma once

#include <functional>

#include "platform/watch/debounced_watcher.h"

namespace fh::platform {

struct InotifyTestHooks {
  // Called on the event-stream thread each time notifications are ready,
  // before they are read.
  std::function<void()> before_read;
};

// make_debounced_watcher with hooks.
WatchResult<std::unique_ptr<DebouncedWatcher>> make_inotify_watcher(DebounceSettings settings, BatchHandler handler,
                                                                    InotifyTestHooks hooks);

}  // namespace fh::platform
