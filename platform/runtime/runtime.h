// The async runtime: a worker pool running C++20 coroutine tasks and a
// blocking pool for file operations. Both are created on first use and live
// for the rest of the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace fh::rt {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

// The worker pool that runs command tasks and watch tasks.
asio::thread_pool& workers();

// The pool that runs blocking operations (file reads, writes, renames, ...).
asio::thread_pool& blocking_pool();

// Starts `task` on the worker pool and does not wait for it. An exception
// that escapes the task is written to standard error and otherwise dropped.
void spawn(Task<void> task);

// Runs `fn` on the blocking pool and resumes the awaiting task, on its own
// executor, with fn's result. `fn` should report failures as values; an
// exception it throws is rethrown in the awaiting task.
//
// g++ 12 destroys a temporary with a non-trivial destructor twice when it is
// made inside a co_await expression (a lambda holding a std::string, for
// one). Name such a function before awaiting:
//   auto op = [path] { ... };
//   auto r = co_await rt::on_blocking(std::move(op));
template <class F>
auto on_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // Named for the same reason: no temporary inside the co_await below.
  auto body = [fn = std::move(fn)]() mutable -> Task<R> { co_return fn(); };
  auto pending = asio::co_spawn(blocking_pool().get_executor(), std::move(body), asio::use_awaitable);
  co_return co_await std::move(pending);
}

}  // namespace fh::rt
