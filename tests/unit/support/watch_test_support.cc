// Helpers for the folder-watch tests (watch_test_support.h).
#include "tests/unit/support/watch_test_support.h"

#include <dirent.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <thread>

namespace fh::testing {

namespace {
// Names starting with a dot are skipped, which drops "." and "..". A folder that cannot be opened
// gives -1, and so do the counters built on it.
int count_entries(const char* dir) {
  int n = 0;
  DIR* d = ::opendir(dir);
  if (!d) return -1;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}
}  // namespace

// Each thread of the process has one entry under /proc/self/task.
int thread_count() { return count_entries("/proc/self/task"); }
int fd_count() { return count_entries("/proc/self/fd") - 1; }  // minus the one opendir holds

// Each task's comm file holds that thread's name, so watcher threads are counted by name alone.
int watcher_thread_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && (name == "fh-inotify" || name == "fh-debounce")) ++n;
  }
  ::closedir(d);
  return n;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // Past the deadline the predicate is tried once more, so a condition that came true during the
    // last 5 ms sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::function<void(std::string_view, std::string)> EventLog::sink() {
  // The lambda holds its own shared_ptr, so the record lives as long as any sink does. notify_all
  // runs after the lock is released, so woken waiters need not block on it straight away.
  return [r = r_](std::string_view name, std::string payload) {
    {
      std::lock_guard lock(r->mu);
      r->events.emplace_back(std::string(name), std::move(payload));
    }
    r->cv.notify_all();
  };
}

std::vector<std::pair<std::string, std::string>> EventLog::all() const {
  std::lock_guard lock(r_->mu);
  // Returns a copy made under the lock, so callers can read it while sinks keep appending.
  return r_->events;
}

std::size_t EventLog::size() const {
  std::lock_guard lock(r_->mu);
  return r_->events.size();
}

std::vector<std::string> EventLog::events() const {
  std::vector<std::string> out;
  for (const auto& [name, payload] : all())
    out.push_back(boost::json::serialize(boost::json::parse(payload).as_object().at("event")));
  return out;
}

bool EventLog::wait_for_count(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(r_->mu);
  // The predicate form also counts events that arrived before the wait and ignores spurious
  // wakeups. False means fewer than n arrived in time.
  return r_->cv.wait_for(lock, timeout, [&] { return r_->events.size() >= n; });
}

void EventLog::clear() {
  std::lock_guard lock(r_->mu);
  r_->events.clear();
}

}  // namespace fh::testing
