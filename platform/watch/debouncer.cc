// The debounce queue and the debouncer's thread: raw changes folded into settled batches.
#include "platform/watch/debouncer.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/base/posix.h"

namespace fh::platform {

// ---- DebounceQueue ----

namespace {
// Slots kept for reuse once the queue has emptied.
constexpr std::size_t kKeptSlots = 1024;
}  // namespace

void DebounceQueue::link_back(List& list, Member links, Slot s) {
  Links& l = items_[s].*links;
  l.prev = list.tail;
  l.next = kNone;
  if (list.tail == kNone) {
    list.head = s;
  } else {
    (items_[list.tail].*links).next = s;
  }
  list.tail = s;
}

void DebounceQueue::unlink(List& list, Member links, Slot s) {
  Links& l = items_[s].*links;
  if (l.prev == kNone) {
    list.head = l.next;
  } else {
    (items_[l.prev].*links).next = l.next;
  }
  if (l.next == kNone) {
    list.tail = l.prev;
  } else {
    (items_[l.next].*links).prev = l.prev;
  }
  l = Links{};
}

DebounceQueue::Slot DebounceQueue::find(const PathKey& key) const {
  auto found = by_path_.find(key);
  return found == by_path_.end() ? kNone : found->second;
}

void DebounceQueue::index(Slot s, std::size_t last_hash) {
  Item& item = items_[s];
  const PathKey key{item.last_path(), last_hash};
  auto [it, inserted] = by_path_.try_emplace(key, s);
  if (!inserted) {
    // Another pending item named this path last; this one takes over. The
    // key is a view of the item's own path, so it is replaced too.
    items_[it->second].indexed = false;
    by_path_.erase(it);
    by_path_.emplace(key, s);
  }
  item.hash = last_hash;
  item.indexed = true;
}

void DebounceQueue::unindex(Slot s) {
  Item& item = items_[s];
  if (!item.indexed) return;
  by_path_.erase(PathKey{item.last_path(), item.hash});
  item.indexed = false;
}

DebounceQueue::Slot DebounceQueue::append(ChangeKind kind, ModifyKind modify, std::string path, std::string to,
                                          Clock::time_point now, std::size_t last_hash) {
  Slot s;
  if (free_.empty()) {
    s = static_cast<Slot>(items_.size());
    items_.emplace_back();
  } else {
    s = free_.back();
    free_.pop_back();
  }
  Item& item = items_[s];
  item.kind = kind;
  item.modify = modify;
  item.path = std::move(path);
  item.to = std::move(to);
  item.first = item.last = now;
  item.seq = next_seq_++;
  item.due = false;
  link_back(by_first_, &Item::by_first, s);
  link_back(by_last_, &Item::by_last, s);
  index(s, last_hash);
  ++live_;
  return s;
}

void DebounceQueue::touch(Slot s, Clock::time_point now) {
  items_[s].last = now;
  if (by_last_.tail == s) return;
  unlink(by_last_, &Item::by_last, s);
  link_back(by_last_, &Item::by_last, s);
}

void DebounceQueue::erase(Slot s) {
  unindex(s);
  unlink(by_first_, &Item::by_first, s);
  unlink(by_last_, &Item::by_last, s);
  Item& item = items_[s];
  item.path.clear();
  item.path.shrink_to_fit();
  item.to.clear();
  item.to.shrink_to_fit();
  free_.push_back(s);
  --live_;
}

FsChange DebounceQueue::take(Slot s) {
  Item& item = items_[s];
  unindex(s);
  FsChange change{item.kind, item.modify, {}};
  change.paths.reserve(item.is_rename() ? 2 : 1);
  change.paths.push_back(std::move(item.path));
  if (item.is_rename()) change.paths.push_back(std::move(item.to));
  erase(s);
  return change;
}

void DebounceQueue::add_create(std::string path, Clock::time_point now) {
  const PathKey key = key_of(path);
  const Slot s = find(key);
  if (s != kNone) {
    Item& item = items_[s];
    if (item.kind == ChangeKind::Remove) {
      // Gone and back again within the window: the entry changed.
      item.kind = ChangeKind::Modify;
      item.modify = ModifyKind::Any;
      touch(s, now);
      return;
    }
    if (item.kind == ChangeKind::Create || (item.kind == ChangeKind::Modify && !item.is_rename())) {
      touch(s, now);
      return;
    }
  }
  append(ChangeKind::Create, ModifyKind::Any, std::move(path), {}, now, key.hash);
}

void DebounceQueue::add(RawEvent event, Clock::time_point now) {
  switch (event.kind) {
    case RawEvent::Kind::Create:
      add_create(std::move(event.path), now);
      return;

    case RawEvent::Kind::Modify:
    case RawEvent::Kind::Metadata: {
      const ModifyKind sub = event.kind == RawEvent::Kind::Modify ? ModifyKind::Data : ModifyKind::Metadata;
      const PathKey key = key_of(event.path);
      const Slot s = find(key);
      if (s != kNone) {
        Item& item = items_[s];
        if (item.kind == ChangeKind::Create) {
          touch(s, now);
          return;
        }
        if (item.kind == ChangeKind::Modify && !item.is_rename()) {
          if (item.modify != sub) item.modify = ModifyKind::Any;
          touch(s, now);
          return;
        }
      }
      append(ChangeKind::Modify, sub, std::move(event.path), {}, now, key.hash);
      return;
    }

    case RawEvent::Kind::Remove: {
      const PathKey key = key_of(event.path);
      const Slot s = find(key);
      if (s == kNone) {
        append(ChangeKind::Remove, ModifyKind::Any, std::move(event.path), {}, now, key.hash);
        return;
      }
      Item& item = items_[s];
      if (item.kind == ChangeKind::Create) {
        erase(s);  // created and removed within the window: nothing happened
      } else if (item.is_rename()) {
        // Renamed a -> b, then b removed: a is what went away.
        unindex(s);
        item.kind = ChangeKind::Remove;
        item.modify = ModifyKind::Any;
        item.to.clear();
        index(s, key_of(item.path).hash);
        touch(s, now);
      } else {
        item.kind = ChangeKind::Remove;
        item.modify = ModifyKind::Any;
        touch(s, now);
      }
      return;
    }

    case RawEvent::Kind::Rename: {
      const Slot s = find(key_of(event.path));
      if (s != kNone) {
        Item& item = items_[s];
        if (item.kind == ChangeKind::Create) {
          erase(s);
          add_create(std::move(event.to), now);
          return;
        }
        if (item.is_rename()) {
          unindex(s);
          if (item.path == event.to) {
            erase(s);  // renamed there and back: nothing to tell
          } else {
            item.to = std::move(event.to);
            index(s, key_of(item.to).hash);
            touch(s, now);
          }
          return;
        }
        unindex(s);  // later notifications about the old path start afresh
      }
      const std::size_t to_hash = key_of(event.to).hash;
      append(ChangeKind::Modify, ModifyKind::Name, std::move(event.path), std::move(event.to), now, to_hash);
      return;
    }
  }
}

std::vector<FsChange> DebounceQueue::take_settled(Clock::time_point now, Clock::duration debounce,
                                                  Clock::duration max_delay) {
  // Only the fronts of the two orders can have settled.
  std::vector<Slot> due;
  for (Slot s = by_last_.head; s != kNone && now - items_[s].last >= debounce; s = items_[s].by_last.next) {
    items_[s].due = true;
    due.push_back(s);
  }
  for (Slot s = by_first_.head; s != kNone && now - items_[s].first >= max_delay; s = items_[s].by_first.next) {
    if (!std::exchange(items_[s].due, true)) due.push_back(s);
  }
  std::sort(due.begin(), due.end(), [&](Slot a, Slot b) { return items_[a].seq < items_[b].seq; });
  std::vector<FsChange> out;
  out.reserve(due.size());
  for (Slot s : due) out.push_back(take(s));
  if (live_ == 0 && items_.size() > kKeptSlots) {
    // A burst is over: give its memory back.
    items_ = {};
    free_ = {};
    by_path_ = {};
  }
  return out;
}

std::optional<DebounceQueue::Clock::time_point> DebounceQueue::next_settled(Clock::duration debounce,
                                                                            Clock::duration max_delay) const {
  if (live_ == 0) return std::nullopt;
  Clock::time_point at = items_[by_last_.head].last + debounce;
  // Clock::duration::max() and the like mean "never"; keep clear of overflow.
  const Clock::time_point first = items_[by_first_.head].first;
  if (max_delay < Clock::time_point::max() - first) at = std::min(at, first + max_delay);
  return at;
}

// ---- Debouncer ----

struct Debouncer::Shared {
  std::mutex mu;
  std::condition_variable cv;
  DebounceQueue queue;  // GUARDED_BY(mu)
  bool stop = false;    // GUARDED_BY(mu)
};

namespace {

// The debouncer's thread. Owns the handler; shares only `shared` with the
// Debouncer, so it may outlive it.
//
// It sleeps without a deadline while nothing is pending, and otherwise until
// the first tick at which something may have settled: ticks are `tick` apart
// at least, and nothing is looked at between them.
void run_debouncer(std::shared_ptr<Debouncer::Shared> shared, DebounceSettings settings, BatchHandler handler) {
  using Clock = DebounceQueue::Clock;
  pthread_setname_np(pthread_self(), "fh-debounce");
  DebounceQueue& queue = shared->queue;
  const Clock::duration debounce = settings.debounce, max_delay = settings.max_delay, tick = settings.tick;
  std::unique_lock lock(shared->mu);
  Clock::time_point last_tick = Clock::now();
  while (!shared->stop) {
    if (queue.empty()) {
      shared->cv.wait(lock, [&] { return shared->stop || !queue.empty(); });
      // The first tick comes a whole tick after the first notification.
      last_tick = Clock::now();
      continue;
    }
    const bool had_errors = queue.has_errors();
    Clock::time_point at = last_tick + tick;
    if (!had_errors) at = std::max(at, queue.next_settled(debounce, max_delay).value_or(at));
    // Woken early only to stop, or for errors that arrived while sleeping.
    if (shared->cv.wait_until(lock, at, [&] { return shared->stop || (!had_errors && queue.has_errors()); })) {
      continue;
    }
    const Clock::time_point now = Clock::now();
    last_tick = now;
    auto errors = queue.take_errors();
    auto changes = queue.take_settled(now, debounce, max_delay);
    if (errors.empty() && changes.empty()) continue;
    lock.unlock();
    if (!errors.empty()) handler(ChangeBatch{{}, std::move(errors)});
    if (!changes.empty()) handler(ChangeBatch{std::move(changes), {}});
    lock.lock();
  }
  lock.unlock();
  handler = nullptr;  // releases whatever the handler holds, before the thread ends
}

}  // namespace

WatchResult<std::unique_ptr<Debouncer>> Debouncer::start(DebounceSettings settings, BatchHandler handler) {
  auto shared = std::make_shared<Shared>();
  try {
    std::thread(run_debouncer, shared, settings, std::move(handler)).detach();
  } catch (const std::system_error& e) {
    return os_error_text(e.code().value());
  }
  return std::unique_ptr<Debouncer>(new Debouncer(std::move(shared)));
}

Debouncer::~Debouncer() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
  }
  shared_->cv.notify_all();
}

void Debouncer::push(std::vector<RawEvent>& events, std::vector<std::string>& errors) {
  if (events.empty() && errors.empty()) return;
  const auto now = DebounceQueue::Clock::now();
  bool wake;
  {
    std::lock_guard lock(shared_->mu);
    // The thread sleeps without a deadline only while the queue is empty, and
    // otherwise until the next change may settle: only a first notification
    // or an error changes that.
    wake = shared_->queue.empty() || !errors.empty();
    for (auto& e : events) shared_->queue.add(std::move(e), now);
    for (auto& e : errors) shared_->queue.add_error(std::move(e));
  }
  events.clear();
  errors.clear();
  if (wake) shared_->cv.notify_all();
}

}  // namespace fh::platform
