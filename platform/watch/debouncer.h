// The backend-neutral half of the debounced watcher: a queue that folds raw
// notifications into settled changes, and the thread that hands them over.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
//
// Pending changes are kept in the order of their last notification and in
// the order of their first, so that finding what has settled looks only at
// the changes that have; a notification costs a lookup in a flat table and
// no allocation of the queue's own once the queue has grown to its working
// size. Not thread-safe: its owner guards it.
class DebounceQueue {
 public:
  using Clock = std::chrono::steady_clock;

  DebounceQueue() = default;
  DebounceQueue(const DebounceQueue&) = delete;
  DebounceQueue& operator=(const DebounceQueue&) = delete;

  // `now` never goes back from one call to the next (take_settled included).
  void add(RawEvent event, Clock::time_point now);
  void add_error(std::string text) { errors_.push_back(std::move(text)); }

  // Takes out the changes that have settled by `now`: those whose last
  // notification is at least `debounce` old, and those whose first is at
  // least `max_delay` old however recent their last. In the order of their
  // first notification. A path taken out starts afresh.
  std::vector<FsChange> take_settled(Clock::time_point now, Clock::duration debounce,
                                     Clock::duration max_delay = Clock::duration::max());
  std::vector<std::string> take_errors() { return std::exchange(errors_, {}); }

  // The earliest time at which take_settled would hand over a change, if
  // any is pending.
  std::optional<Clock::time_point> next_settled(Clock::duration debounce,
                                                Clock::duration max_delay = Clock::duration::max()) const;

  bool empty() const { return live_ == 0 && errors_.empty(); }
  bool has_errors() const { return !errors_.empty(); }
  std::size_t pending() const { return live_; }

 private:
  using Slot = std::uint32_t;
  static constexpr Slot kNone = UINT32_MAX;

  // Links of one intrusive list through the items.
  struct Links {
    Slot prev = kNone;
    Slot next = kNone;
  };
  struct List {
    Slot head = kNone;
    Slot tail = kNone;
  };

  struct Item {
    ChangeKind kind = ChangeKind::Other;
    ModifyKind modify = ModifyKind::Any;
    std::string path;  // the only path; a renaming's old path
    std::string to;    // a renaming's new path
    Clock::time_point first, last;
    std::uint64_t seq = 0;  // order of the first notification
    Links by_first, by_last;
    bool indexed = false;  // named in by_path_ under its last path
    std::size_t hash = 0;  // of the last path, while indexed
    bool due = false;      // picked by take_settled

    bool is_rename() const { return kind == ChangeKind::Modify && modify == ModifyKind::Name; }
    const std::string& last_path() const { return is_rename() ? to : path; }
  };

  using Member = Links Item::*;
  void link_back(List& list, Member links, Slot s);
  void unlink(List& list, Member links, Slot s);

  // A path as by_path_ holds it: a view of a pending item's own string, with
  // its hash worked out once per notification.
  struct PathKey {
    std::string_view path;
    std::size_t hash;
    bool operator==(const PathKey& o) const { return hash == o.hash && path == o.path; }
  };
  struct PathKeyHash {
    using is_avalanching = void;  // the stored hash is well mixed already
    std::size_t operator()(const PathKey& k) const { return k.hash; }
  };
  static PathKey key_of(std::string_view path) { return {path, std::hash<std::string_view>{}(path)}; }

  // `last_hash`: the hash of the new item's last path.
  Slot append(ChangeKind kind, ModifyKind modify, std::string path, std::string to, Clock::time_point now,
              std::size_t last_hash);
  void touch(Slot s, Clock::time_point now);
  void index(Slot s, std::size_t last_hash);
  void unindex(Slot s);
  void erase(Slot s);
  FsChange take(Slot s);
  void add_create(std::string path, Clock::time_point now);
  Slot find(const PathKey& key) const;

  // Items live in a deque so that their strings never move while by_path_
  // holds views of them; released slots are reused.
  std::deque<Item> items_;
  std::vector<Slot> free_;
  std::size_t live_ = 0;
  std::uint64_t next_seq_ = 0;
  List by_first_;  // every pending item, oldest first notification first
  List by_last_;   // every pending item, oldest last notification first
  // The latest pending item that names each path (as its last path).
  boost::unordered_flat_map<PathKey, Slot, PathKeyHash> by_path_;
  std::vector<std::string> errors_;
};

// The debouncer's thread and the queue it drains. Raw events come in from
// any thread; settled changes go out to the handler on the debouncer's own
// thread, all that have settled by a tick in one batch, errors first in a
// batch of their own. The thread wakes only for ticks at which something may
// have settled or errors wait, never while nothing is pending.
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

  // Queues notifications that happened now, moving them out of the two
  // vectors, which are left empty with their capacity kept for reuse.
  // Thread-safe.
  void push(std::vector<RawEvent>& events, std::vector<std::string>& errors);

  struct Shared;  // the state the thread shares with this object

 private:
  explicit Debouncer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace fh::platform
