// Helpers for the folder-watch tests: fresh temporary folders, running a
// task to completion, counting the process's threads and descriptors, and
// recording events.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/unit/support/fs_sandbox.h"

namespace fh::testing {

// Runs `task` on the worker pool and waits for its result.
template <class T>
T run_task(rt::Task<T> task) {
  return boost::asio::co_spawn(rt::workers(), std::move(task), boost::asio::use_future).get();
}

// Entries of /proc/self/task and /proc/self/fd.
int thread_count();
int fd_count();
// Threads of this process named "fh-inotify" or "fh-debounce": the watchers'
// own. A released watcher's debouncer thread ends on its own time.
int watcher_thread_count();

// Polls `pred` until it holds or `timeout` passes; the last result.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Events as a sink receives them: (name, payload). Thread-safe. The sink
// shares the log's record, so it may outlive the EventLog (a watch task ends
// on its own time).
class EventLog {
 public:
  std::function<void(std::string_view, std::string)> sink();
  std::vector<std::pair<std::string, std::string>> all() const;
  std::size_t size() const;
  // The payloads' "event" objects as compact JSON text, in order.
  std::vector<std::string> events() const;
  // Waits until at least `n` events arrived.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();

 private:
  struct Record {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;  // GUARDED_BY(mu)
  };
  std::shared_ptr<Record> r_ = std::make_shared<Record>();
};

}  // namespace fh::testing
