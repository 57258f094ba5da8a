// The change channel between the debouncer's thread and the watch task: its
// bound of 128 batches, its end, and the watch task's stop signal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "library/watcher.h"
#include "platform/core/backend.h"
#include "tests/unit/support/watch_test_support.h"

namespace fh::library {
namespace {

using namespace std::chrono_literals;
using fh::testing::EventLog;
using fh::testing::eventually;

platform::ChangeBatch add_batch(int i) {
  return platform::ChangeBatch{
      {{platform::ChangeKind::Create, platform::ModifyKind::Any, {"/r/f" + std::to_string(i)}}}, {}};
}

struct Watch {
  Watch() {
    auto wake = std::make_shared<platform::Wakeup>();
    auto [tx, rx] = platform::make_channel<platform::ChangeBatch>(kChangeChannelCapacity, wake);
    auto [stop_tx, stop_rx] = platform::make_signal(wake);
    handler = DebounceEventHandler{std::make_shared<ChangeSender>(std::move(tx))};
    receiver.emplace(std::move(rx));
    stop_receiver.emplace(std::move(stop_rx));
    stop.emplace(std::move(stop_tx));
  }
  void start_task() {
    rt::spawn(watch_task(log.sink(), "f", std::move(*receiver), "/r", std::move(*stop_receiver)));
    receiver.reset();
    stop_receiver.reset();
  }
  // The task has ended once the stop signal's receiver is gone.
  bool task_ended() { return !stop->send(); }
  // The task has ended once the channel's receiver is gone: a send is refused
  // (an error batch, which a running task drops unread).
  bool channel_closed() { return !handler.sender->send(platform::ChangeBatch{{}, {"probe"}}); }

  DebounceEventHandler handler;
  std::optional<ChangeReceiver> receiver;
  std::optional<platform::SignalReceiver> stop_receiver;
  std::optional<platform::SignalSender> stop;
  EventLog log;
};

TEST(ChangeChannel, AFullChannelHoldsTheDebouncerBackAndLosesNothing) {
  Watch w;
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 300; ++i) {
      w.handler(add_batch(i));
      ++sent;
    }
    w.handler = {};  // the debouncer's thread ends: the channel's sender goes
  });
  ASSERT_TRUE(eventually([&] { return sent == 128; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent, 128);  // the 129th waits on the debouncer's thread
  EXPECT_EQ(w.receiver->size(), 128u);

  // One place freed: exactly one more batch enters.
  ASSERT_TRUE(w.receiver->try_receive());
  ASSERT_TRUE(eventually([&] { return sent == 129; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent, 129);

  w.start_task();
  ASSERT_TRUE(w.log.wait_for_count(299));
  producer.join();
  auto events = w.log.events();
  ASSERT_EQ(events.size(), 299u);
  for (int i = 1; i < 300; ++i) ASSERT_EQ(events[i - 1], R"({"kind":"add","path":"f)" + std::to_string(i) + R"("})");
  // Sender gone and the channel drained: the task ends.
  EXPECT_TRUE(eventually([&] { return w.task_ended(); }));
}

TEST(ChangeChannel, ABatchForAnEndedTaskIsDroppedAndReleasesTheWaitingDebouncer) {
  Watch w;
  for (int i = 0; i < 128; ++i) w.handler(add_batch(i));
  std::atomic<bool> returned{false};
  std::thread producer([&] {
    w.handler(add_batch(128));  // blocks: the channel is full
    returned = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(returned);
  w.receiver.reset();  // the task ends
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  producer.join();
  w.handler(add_batch(129));  // does not block either
}

TEST(WatchTask, DropsErrorBatchesAndEndsOnItsStopSignal) {
  Watch w;
  w.start_task();
  w.handler(platform::ChangeBatch{{}, {"the event queue overflowed"}});
  w.handler(add_batch(1));
  ASSERT_TRUE(w.log.wait_for_count(1));  // the error batch, sent first, is behind us
  EXPECT_EQ(w.log.events(), std::vector<std::string>{R"({"kind":"add","path":"f1"})"});
  EXPECT_EQ(w.log.all()[0].first, "fs-change:f");

  ASSERT_TRUE(w.stop->send());
  ASSERT_TRUE(eventually([&] { return w.task_ended(); }));
  EXPECT_TRUE(eventually([&] { return w.channel_closed(); }));  // the channel's receiver went with it
  // Ended: a batch sent now is refused at once, and no event follows.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(w.handler.sender->send(add_batch(i)));
  EXPECT_EQ(w.log.size(), 1u);
}

TEST(WatchTask, EndsWhenTheStopSignalsSenderIsReleased) {
  Watch w;
  w.start_task();
  w.stop.reset();
  ASSERT_TRUE(eventually([&] { return w.channel_closed(); }));
  // The receiver went with the task: a full channel does not hold us back.
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(w.handler.sender->send(add_batch(i)));
  EXPECT_EQ(w.log.size(), 0u);
}

}  // namespace
}  // namespace fh::library
