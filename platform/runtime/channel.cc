// Bounded and one-shot channels between threads and coroutine tasks.
#include "platform/runtime/channel.h"

namespace fh::platform {

void Wakeup::arm(std::function<void()> resume) {
  std::unique_lock lock(mu_);
  // A notify that arrived with no waiter is used up here. resume runs after unlocking, so posting
  // the completion never happens while mu_ is held.
  if (signalled_) {
    signalled_ = false;
    lock.unlock();
    resume();
    return;
  }
  waiter_ = std::move(resume);
}

void Wakeup::notify() {
  std::unique_lock lock(mu_);
  if (!waiter_) {
    signalled_ = true;
    return;
  }
  // The waiter is taken out before unlocking, so each armed waiter is resumed at most once. A
  // later notify finds no waiter and sets signalled_ instead.
  auto handler = std::move(waiter_);
  waiter_ = nullptr;
  lock.unlock();
  handler();
}

SignalSender::~SignalSender() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->mu);
    s_->sender_open = false;
  }
  s_->wake->notify();
}

bool SignalSender::send() {
  {
    std::lock_guard lock(s_->mu);
    // A second send, or a send after the receiver dropped, changes nothing and wakes no one.
    if (!s_->receiver_open || s_->sent) return false;
    s_->sent = true;
  }
  s_->wake->notify();
  return true;
}

SignalReceiver::~SignalReceiver() {
  if (!s_) return;
  std::lock_guard lock(s_->mu);
  s_->receiver_open = false;
}

bool SignalReceiver::ready() const {
  std::lock_guard lock(s_->mu);
  return s_->sent || !s_->sender_open;
}

std::pair<SignalSender, SignalReceiver> make_signal(std::shared_ptr<Wakeup> wake) {
  auto s = std::make_shared<detail::SignalState>(std::move(wake));
  return {SignalSender(s), SignalReceiver(s)};
}

}  // namespace fh::platform
