// The worker pool and the blocking pool, created on first use.
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

namespace fh::rt {

asio::thread_pool& workers() {
  // Never destroyed: tasks may still be parked when the process ends.
  static auto* pool = new asio::thread_pool(std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

asio::thread_pool& blocking_pool() {
  // File operations block; a wider pool keeps a slow disk from starving the others.
  static auto* pool = new asio::thread_pool(std::max(16u, 4 * std::thread::hardware_concurrency()));
  return *pool;
}

void spawn(Task<void> task) {
  asio::co_spawn(workers(), std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::cerr << "[fernhollow] task failed: " << ex.what() << "\n";
    } catch (...) {
      std::cerr << "[fernhollow] task failed\n";
    }
  });
}

}  // namespace fh::rt
