// Channels between plain threads and coroutine tasks: a bounded queue whose
// sender blocks its thread while the queue is full, and a one-shot signal.
// Both wake their receiving task through a shared Wakeup, so a task can wait
// on several of them at once and look at whichever is ready.
//
// A channel ends only when its sender is gone AND it is drained: values sent
// before the sender went away are all still received.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace fh::platform {

// A level-triggered wake-up for one waiting task. notify() from any thread;
// a notify that finds nobody waiting is kept and ends the next wait at once.
// Waits may end spuriously: a waiter looks again at what it waits for.
class Wakeup {
 public:
  Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Completes (on the waiter's own executor, never inline) after the next
  // notify, or at once if one is pending. One waiter at a time.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto held = std::make_shared<decltype(handler)>(std::move(handler));
          arm([ex, held] { boost::asio::post(ex, [held] { std::move (*held)(); }); });
        },
        token);
  }

  void notify();

 private:
  // `resume` posts the waiter's completion to its executor.
  void arm(std::function<void()> resume);

  std::mutex mu_;
  bool signalled_ = false;        // GUARDED_BY(mu_)
  std::function<void()> waiter_;  // GUARDED_BY(mu_)
};

namespace detail {
template <class T>
struct ChannelState {
  ChannelState(std::size_t cap, std::shared_ptr<Wakeup> w) : capacity(cap), wake(std::move(w)) {}
  const std::size_t capacity;
  const std::shared_ptr<Wakeup> wake;
  std::mutex mu;
  std::condition_variable not_full;
  std::deque<T> items;        // GUARDED_BY(mu)
  bool sender_open = true;    // GUARDED_BY(mu)
  bool receiver_open = true;  // GUARDED_BY(mu)
};
}  // namespace detail

// The sending end of a bounded channel. Move-only; one thread at a time.
// Dropping it closes the channel for the receiver once drained.
template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~ChannelSender() { close(); }

  // Queues `value`, blocking the calling thread while the channel is full.
  // Never call it from a task of the async runtime. Returns false and drops
  // the value when the receiver is gone (also while waiting).
  bool send(T value) {
    {
      std::unique_lock lock(s_->mu);
      s_->not_full.wait(lock, [&] { return !s_->receiver_open || s_->items.size() < s_->capacity; });
      if (!s_->receiver_open) return false;
      s_->items.push_back(std::move(value));
    }
    s_->wake->notify();
    return true;
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->sender_open = false;
    }
    s_->wake->notify();
    s_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// The receiving end. Move-only; one task at a time. Dropping it drops what
// is queued and releases a sender waiting on a full channel.
template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_open = false;
      dropped.swap(s_->items);
    }
    s_->not_full.notify_all();
  }

  // True when a value is queued or the channel has ended.
  bool ready() const {
    std::lock_guard lock(s_->mu);
    return !s_->items.empty() || !s_->sender_open;
  }
  // The next value; nullopt when none is queued (the channel has ended when
  // its sender is gone too). Frees a place for a waiting sender.
  std::optional<T> try_receive() {
    std::optional<T> out;
    {
      std::lock_guard lock(s_->mu);
      if (s_->items.empty()) return out;
      out.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
    }
    s_->not_full.notify_one();
    return out;
  }
  // The number of values queued (for tests and diagnostics).
  std::size_t size() const {
    std::lock_guard lock(s_->mu);
    return s_->items.size();
  }
  Wakeup& wakeup() const { return *s_->wake; }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// A bounded channel of `capacity` values whose receiver is woken through `wake`.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity, std::shared_ptr<Wakeup> wake) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity, std::move(wake));
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

// ---- one-shot signal: carries one unit value at most ----

namespace detail {
struct SignalState {
  explicit SignalState(std::shared_ptr<Wakeup> w) : wake(std::move(w)) {}
  const std::shared_ptr<Wakeup> wake;
  std::mutex mu;
  bool sent = false;          // GUARDED_BY(mu)
  bool sender_open = true;    // GUARDED_BY(mu)
  bool receiver_open = true;  // GUARDED_BY(mu)
};
}  // namespace detail

// Sending end. Move-only. Dropping it without sending completes the signal
// as closed.
class SignalSender {
 public:
  explicit SignalSender(std::shared_ptr<detail::SignalState> s) : s_(std::move(s)) {}
  SignalSender(SignalSender&&) noexcept = default;
  SignalSender& operator=(SignalSender&&) = delete;
  ~SignalSender();
  // Sends the value; false when the receiver is gone or it was sent already.
  bool send();

 private:
  std::shared_ptr<detail::SignalState> s_;
};

class SignalReceiver {
 public:
  explicit SignalReceiver(std::shared_ptr<detail::SignalState> s) : s_(std::move(s)) {}
  SignalReceiver(SignalReceiver&&) noexcept = default;
  SignalReceiver& operator=(SignalReceiver&&) = delete;
  ~SignalReceiver();
  // True once the value was sent or the sender is gone.
  bool ready() const;
  Wakeup& wakeup() const { return *s_->wake; }

 private:
  std::shared_ptr<detail::SignalState> s_;
};

std::pair<SignalSender, SignalReceiver> make_signal(std::shared_ptr<Wakeup> wake);

}  // namespace fh::platform
