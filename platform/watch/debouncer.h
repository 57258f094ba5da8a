// The backend-neutral half of the debounced watcher: a queue that folds raw
// notifications into settled changes, and the thread that hands them over.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/watch/debounced_watcher.h"

namespace fh::platform {

// One notification as an event stream reports it, renamings already paired.
struct RawEvent {
  enum class Kind { Create, Modify, Metadata, Remove, Rename };
  Kind kind;
  std::string path;     // Rename: the old path
  std::string to = {};  // Rename: the new path
};

// Folds raw notifications, per path, into the changes they amount to within
// the debounce window:
//   create + modify...        -> create          create + remove      -> nothing
//   remove + create           -> modify          modify + remove      -> remove
//   create a + rename a->b    -> create b        rename a->b, b->c    -> rename a->c
//   rename a->b + remove b    -> remove a        rename a->b, b->a    -> nothing
// Not thread-safe: its owner guards it.
class DebounceQueue {
 public:
  using Clock = std::chrono::steady_clock;

  void add(RawEvent event, Clock::time_point now);
  void add_error(std::string text) { errors_.push_back(std::move(text)); }

  // Takes out the changes whose last notification is at least `debounce`
  // old, in the order of their first notification.
  std::vector<FsChange> take_settled(Clock::time_point now, Clock::duration debounce);
  std::vector<std::string> take_errors() { return std::exchange(errors_, {}); }

  bool empty() const { return items_.empty() && errors_.empty(); }
  std::size_t pending() const { return items_.size(); }

 private:
  struct Item {
    FsChange change;
    Clock::time_point last;
  };
  using Iter = std::list<Item>::iterator;

  Iter append(FsChange change, Clock::time_point now);
  void index(const std::string& path, Iter it) { by_path_[path] = it; }
  void unindex(const std::string& path, Iter it);
  void erase(Iter it);
  void add_create(const std::string& path, Clock::time_point now);

  std::list<Item> items_;
  // The latest pending item that names each path (as its last path).
  std::unordered_map<std::string, Iter> by_path_;
  std::vector<std::string> errors_;
};

// The debouncer's thread and the queue it drains. Raw events come in from
// any thread; settled changes go out to the handler on the debouncer's own
// thread every tick, errors first in a batch of their own.
class Debouncer {
 public:
  // Starts the thread; the error is the operating system's text.
  static WatchResult<std::unique_ptr<Debouncer>> start(DebounceSettings settings, BatchHandler handler);

  // Tells the thread to stop and returns at once; the thread drops what is
  // pending and releases the handler when it ends (possibly after the
  // handler's current call returns).
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Queues notifications that happened now. Thread-safe.
  void push(std::vector<RawEvent> events, std::vector<std::string> errors);

  struct Shared;  // the state the thread shares with this object

 private:
  explicit Debouncer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace fh::platform
