// A debounced file-system watcher: the operating system's change
// notifications for watched directories, grouped over a short window and
// handed to a handler in batches on a thread of the watcher's own.
//
// The interface is backend-neutral; each operating system supplies
// make_debounced_watcher in a file of its own (inotify_watcher.cc on Linux).
#pragma once

#include <boost/system/result.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fh::platform {

enum class ChangeKind { Create, Modify, Remove, Other };

// What a modification changed; only Name (a renaming) matters to callers,
// the others are told apart for completeness.
enum class ModifyKind { Any, Data, Metadata, Name };

// One settled change. Paths are absolute, as raw bytes (no encoding is
// assumed), under the canonical form of the watched path: links in the
// watched path are resolved, so a path given through a link or as a relative
// path shows up in its resolved absolute form.
//   Create / Remove / Modify(Data|Metadata|Any): one path.
//   Modify(Name): two paths, the old one first, then the new one.
struct FsChange {
  ChangeKind kind = ChangeKind::Other;
  ModifyKind modify = ModifyKind::Any;  // meaningful for ChangeKind::Modify only
  std::vector<std::string> paths;

  bool operator==(const FsChange&) const = default;
};

// What the handler receives: either a non-empty list of changes or a
// non-empty list of error descriptions, never both, never neither.
struct ChangeBatch {
  std::vector<FsChange> changes;
  std::vector<std::string> errors;
};

// Called on the debouncer's thread, once per batch, one batch at a time. It
// may block; the debouncer then holds back further batches (nothing is lost).
using BatchHandler = std::function<void(ChangeBatch)>;

struct DebounceSettings {
  // A change is handed over once no further notification about its path has
  // arrived for this long.
  std::chrono::milliseconds debounce{200};
  // How often, at most, the debouncer hands over a batch; settled changes
  // wait for the next tick.
  std::chrono::milliseconds tick{50};
  // A path that keeps changing is handed over anyway once its first change
  // not yet handed over is this old; what follows starts afresh.
  std::chrono::milliseconds max_delay{1000};
};

enum class WatchMode { Recursive, NonRecursive };

template <class T>
using WatchResult = boost::system::result<T, std::string>;

// Owns the operating-system watches, the event-stream thread, and the
// debouncer's thread with its handler.
//
// Destruction: the event stream is stopped and its thread joined; the
// debouncer's thread is told to stop and NOT waited for. That thread keeps
// alive only what it shares with nobody else and releases the handler when
// it ends; changes still pending are dropped.
class DebouncedWatcher {
 public:
  virtual ~DebouncedWatcher() = default;

  // Adds a watch of `path` (links in it followed). Recursive: the directory
  // and every directory beneath it, including ones that appear later (links
  // are never followed inside the tree); NonRecursive: the directory's direct
  // entries and the directory itself. Thread-safe. On failure the error is a
  // description of it, the operating system's error text where there is one;
  // the watcher may then hold part of the watches and should be dropped.
  virtual WatchResult<void> watch(const std::string& path, WatchMode mode) = 0;
};

// Starts a watcher with no watches yet: the debouncer's thread and the event
// stream's thread run from here on. The error is the operating system's text
// of what could not be created (a thread, the notification descriptor).
WatchResult<std::unique_ptr<DebouncedWatcher>> make_debounced_watcher(DebounceSettings settings, BatchHandler handler);

}  // namespace fh::platform
