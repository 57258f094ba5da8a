#include "platform/watch/debouncer.h"

#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace fh::platform {

std::string watcher_os_error(int os_errno) {
  char buf[256];
  const char* msg = strerror_r(os_errno, buf, sizeof buf);  // GNU form
  return std::string(msg) + " (os error " + std::to_string(os_errno) + ")";
}

// ---- DebounceQueue ----

namespace {
bool is_rename(const FsChange& c) { return c.kind == ChangeKind::Modify && c.modify == ModifyKind::Name; }
}  // namespace

DebounceQueue::Iter DebounceQueue::append(FsChange change, Clock::time_point now) {
  items_.push_back(Item{std::move(change), now});
  auto it = std::prev(items_.end());
  index(it->change.paths.back(), it);
  return it;
}

void DebounceQueue::unindex(const std::string& path, Iter it) {
  auto found = by_path_.find(path);
  if (found != by_path_.end() && found->second == it) by_path_.erase(found);
}

void DebounceQueue::erase(Iter it) {
  unindex(it->change.paths.back(), it);
  items_.erase(it);
}

void DebounceQueue::add_create(const std::string& path, Clock::time_point now) {
  auto found = by_path_.find(path);
  if (found != by_path_.end()) {
    Item& item = *found->second;
    if (item.change.kind == ChangeKind::Remove) {
      // Gone and back again within the window: the entry changed.
      item.change.kind = ChangeKind::Modify;
      item.change.modify = ModifyKind::Any;
      item.last = now;
      return;
    }
    if (item.change.kind == ChangeKind::Create || (item.change.kind == ChangeKind::Modify && !is_rename(item.change))) {
      item.last = now;
      return;
    }
  }
  append(FsChange{ChangeKind::Create, ModifyKind::Any, {path}}, now);
}

void DebounceQueue::add(RawEvent event, Clock::time_point now) {
  switch (event.kind) {
    case RawEvent::Kind::Create:
      add_create(event.path, now);
      return;

    case RawEvent::Kind::Modify:
    case RawEvent::Kind::Metadata: {
      const ModifyKind sub = event.kind == RawEvent::Kind::Modify ? ModifyKind::Data : ModifyKind::Metadata;
      auto found = by_path_.find(event.path);
      if (found != by_path_.end()) {
        Item& item = *found->second;
        if (item.change.kind == ChangeKind::Create) {
          item.last = now;
          return;
        }
        if (item.change.kind == ChangeKind::Modify && !is_rename(item.change)) {
          if (item.change.modify != sub) item.change.modify = ModifyKind::Any;
          item.last = now;
          return;
        }
      }
      append(FsChange{ChangeKind::Modify, sub, {std::move(event.path)}}, now);
      return;
    }

    case RawEvent::Kind::Remove: {
      auto found = by_path_.find(event.path);
      if (found == by_path_.end()) {
        append(FsChange{ChangeKind::Remove, ModifyKind::Any, {std::move(event.path)}}, now);
        return;
      }
      Iter it = found->second;
      FsChange& c = it->change;
      if (c.kind == ChangeKind::Create) {
        erase(it);  // created and removed within the window: nothing happened
      } else if (is_rename(c)) {
        // Renamed a -> b, then b removed: a is what went away.
        std::string old = c.paths.front();
        unindex(c.paths.back(), it);
        c = FsChange{ChangeKind::Remove, ModifyKind::Any, {old}};
        index(old, it);
        it->last = now;
      } else {
        c.kind = ChangeKind::Remove;
        c.modify = ModifyKind::Any;
        it->last = now;
      }
      return;
    }

    case RawEvent::Kind::Rename: {
      auto found = by_path_.find(event.path);
      if (found != by_path_.end()) {
        Iter it = found->second;
        FsChange& c = it->change;
        if (c.kind == ChangeKind::Create) {
          erase(it);
          add_create(event.to, now);
          return;
        }
        if (is_rename(c)) {
          unindex(c.paths.back(), it);
          if (c.paths.front() == event.to) {
            items_.erase(it);  // renamed there and back: nothing to tell
          } else {
            c.paths.back() = event.to;
            index(event.to, it);
            it->last = now;
          }
          return;
        }
        by_path_.erase(found);  // later notifications about the old path start afresh
      }
      append(FsChange{ChangeKind::Modify, ModifyKind::Name, {std::move(event.path), std::move(event.to)}}, now);
      return;
    }
  }
}

std::vector<FsChange> DebounceQueue::take_settled(Clock::time_point now, Clock::duration debounce) {
  std::vector<FsChange> out;
  for (auto it = items_.begin(); it != items_.end();) {
    if (now - it->last >= debounce) {
      auto next = std::next(it);
      unindex(it->change.paths.back(), it);
      out.push_back(std::move(it->change));
      items_.erase(it);
      it = next;
    } else {
      ++it;
    }
  }
  return out;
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
void run_debouncer(std::shared_ptr<Debouncer::Shared> shared, DebounceSettings settings, BatchHandler handler) {
  pthread_setname_np(pthread_self(), "fh-debounce");
  std::unique_lock lock(shared->mu);
  while (!shared->stop) {
    if (shared->queue.empty()) {
      shared->cv.wait(lock, [&] { return shared->stop || !shared->queue.empty(); });
      continue;
    }
    if (shared->cv.wait_for(lock, settings.tick, [&] { return shared->stop; })) break;
    auto errors = shared->queue.take_errors();
    auto changes = shared->queue.take_settled(DebounceQueue::Clock::now(), settings.debounce);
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
    return watcher_os_error(e.code().value());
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

void Debouncer::push(std::vector<RawEvent> events, std::vector<std::string> errors) {
  if (events.empty() && errors.empty()) return;
  const auto now = DebounceQueue::Clock::now();
  bool was_empty;
  {
    std::lock_guard lock(shared_->mu);
    was_empty = shared_->queue.empty();
    for (auto& e : events) shared_->queue.add(std::move(e), now);
    for (auto& e : errors) shared_->queue.add_error(std::move(e));
  }
  // The thread sleeps without a deadline only while the queue is empty; with
  // work pending it wakes every tick anyway, so only that first push wakes it.
  if (was_empty) shared_->cv.notify_all();
}

}  // namespace fh::platform
