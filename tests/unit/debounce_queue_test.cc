// How raw notifications fold into settled changes within the debounce window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/watch/debouncer.h"

namespace fh::platform {
namespace {

using namespace std::chrono_literals;
using R = RawEvent::Kind;

FsChange create(std::string p) { return {ChangeKind::Create, ModifyKind::Any, {std::move(p)}}; }
FsChange remove(std::string p) { return {ChangeKind::Remove, ModifyKind::Any, {std::move(p)}}; }
FsChange modify(std::string p, ModifyKind k) { return {ChangeKind::Modify, k, {std::move(p)}}; }
FsChange rename(std::string a, std::string b) {
  return {ChangeKind::Modify, ModifyKind::Name, {std::move(a), std::move(b)}};
}

TEST(DebounceQueue, FoldsNotificationsPerPath) {
  struct Case {
    const char* what;
    std::vector<RawEvent> events;
    std::vector<FsChange> settled;
  } cases[] = {
      {"create then writes", {{R::Create, "/a"}, {R::Modify, "/a"}, {R::Metadata, "/a"}}, {create("/a")}},
      {"create then remove", {{R::Create, "/a"}, {R::Modify, "/a"}, {R::Remove, "/a"}}, {}},
      {"remove then create", {{R::Remove, "/a"}, {R::Create, "/a"}}, {modify("/a", ModifyKind::Any)}},
      {"writes then remove", {{R::Modify, "/a"}, {R::Remove, "/a"}}, {remove("/a")}},
      {"data and metadata", {{R::Modify, "/a"}, {R::Metadata, "/a"}}, {modify("/a", ModifyKind::Any)}},
      {"same remove twice", {{R::Remove, "/d"}, {R::Remove, "/d"}}, {remove("/d")}},
      {"rename", {{R::Rename, "/a", "/b"}}, {rename("/a", "/b")}},
      {"created then renamed", {{R::Create, "/t"}, {R::Modify, "/t"}, {R::Rename, "/t", "/b"}}, {create("/b")}},
      {"renamed twice", {{R::Rename, "/a", "/b"}, {R::Rename, "/b", "/c"}}, {rename("/a", "/c")}},
      {"renamed and back", {{R::Rename, "/a", "/b"}, {R::Rename, "/b", "/a"}}, {}},
      {"renamed then removed", {{R::Rename, "/a", "/b"}, {R::Remove, "/b"}}, {remove("/a")}},
      {"renamed then written",
       {{R::Rename, "/a", "/b"}, {R::Modify, "/b"}},
       {rename("/a", "/b"), modify("/b", ModifyKind::Data)}},
      {"written then renamed",
       {{R::Modify, "/a"}, {R::Rename, "/a", "/b"}},
       {modify("/a", ModifyKind::Data), rename("/a", "/b")}},
      {"different paths keep their order",
       {{R::Create, "/d"}, {R::Create, "/d/f"}, {R::Remove, "/x"}, {R::Modify, "/d"}},
       {create("/d"), create("/d/f"), remove("/x")}},
      {"a tree made and removed", {{R::Create, "/d"}, {R::Create, "/d/f"}, {R::Remove, "/d/f"}, {R::Remove, "/d"}}, {}},
  };
  for (auto& c : cases) {
    DebounceQueue q;
    auto t0 = DebounceQueue::Clock::time_point{};
    for (auto& e : c.events) q.add(e, t0);
    EXPECT_EQ(q.take_settled(t0 + 200ms, 200ms), c.settled) << c.what;
    EXPECT_TRUE(q.empty()) << c.what;
  }
}

TEST(DebounceQueue, HandsOverOnlyWhatHasBeenQuietForTheWholeWindow) {
  DebounceQueue q;
  auto t0 = DebounceQueue::Clock::time_point{};
  q.add({R::Create, "/a"}, t0);
  q.add({R::Create, "/b"}, t0 + 100ms);
  q.add({R::Modify, "/a"}, t0 + 150ms);  // keeps /a pending
  EXPECT_TRUE(q.take_settled(t0 + 199ms, 200ms).empty());
  EXPECT_EQ(q.take_settled(t0 + 300ms, 200ms), std::vector<FsChange>{create("/b")});
  EXPECT_EQ(q.take_settled(t0 + 350ms, 200ms), std::vector<FsChange>{create("/a")});
  EXPECT_TRUE(q.empty());
  // A path handed over starts afresh.
  q.add({R::Remove, "/a"}, t0 + 400ms);
  EXPECT_EQ(q.take_settled(t0 + 600ms, 200ms), std::vector<FsChange>{remove("/a")});
}

// Many pending paths whose deadlines come in another order than their first
// notifications: each is handed over at the first look at or after its own
// deadline, never before, and next_settled names the next one.
TEST(DebounceQueue, ManyPendingPathsSettleEachAtItsOwnDeadline) {
  constexpr int kPaths = 2000;
  DebounceQueue q;
  const auto t0 = DebounceQueue::Clock::time_point{} + 1h;
  auto path = [](int i) { return "/w/p" + std::to_string(i); };
  // Created one per millisecond, then written again in the opposite order:
  // the last created is the first to fall quiet. Every third is left alone.
  std::vector<std::chrono::milliseconds> quiet_since(kPaths);
  for (int i = 0; i < kPaths; ++i) {
    q.add({R::Create, path(i)}, t0 + std::chrono::milliseconds(i));
    quiet_since[i] = std::chrono::milliseconds(i);
  }
  for (int k = 0; k < kPaths; ++k) {
    const int i = kPaths - 1 - k;
    if (i % 3 == 0) continue;
    const auto at = std::chrono::milliseconds(kPaths + k);
    q.add({R::Modify, path(i)}, t0 + at);
    quiet_since[i] = at;
  }
  ASSERT_EQ(q.pending(), static_cast<std::size_t>(kPaths));

  // Looked at every 7 ms: each look hands over exactly those whose 200 ms
  // passed since the previous look, in the order they were created.
  int handed = 0;
  auto prev = std::chrono::milliseconds(0);
  for (auto now = prev; handed < kPaths; now += 7ms) {
    const auto next = q.next_settled(200ms);
    ASSERT_TRUE(next.has_value());
    std::vector<FsChange> expected;
    for (int i = 0; i < kPaths; ++i)
      if (quiet_since[i] + 200ms > prev && quiet_since[i] + 200ms <= now) expected.push_back(create(path(i)));
    if (expected.empty()) {
      EXPECT_GT(*next, t0 + now);
    }
    EXPECT_EQ(q.take_settled(t0 + now, 200ms), expected) << "at " << now.count() << " ms";
    handed += static_cast<int>(expected.size());
    prev = now;
  }
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.next_settled(200ms).has_value());
}

// A path that never falls quiet is handed over once its first change not yet
// handed over is max_delay old; what follows folds afresh, and the end of the
// writing settles as usual.
TEST(DebounceQueue, APathThatKeepsChangingIsHandedOverAfterTheMaximumDelay) {
  DebounceQueue q;
  const auto t0 = DebounceQueue::Clock::time_point{} + 1h;
  auto take = [&](std::chrono::milliseconds at) { return q.take_settled(t0 + at, 200ms, 1000ms); };
  std::vector<std::pair<std::chrono::milliseconds, std::vector<FsChange>>> got;
  q.add({R::Create, "/w/log"}, t0);
  q.add({R::Modify, "/w/quiet"}, t0 + 50ms);
  for (auto at = 100ms; at <= 3000ms; at += 100ms) {
    q.add({R::Modify, "/w/log"}, t0 + at);
    if (auto c = take(at + 50ms); !c.empty()) got.emplace_back(at + 50ms, std::move(c));
  }
  for (auto at = 3100ms; at <= 3400ms; at += 50ms)
    if (auto c = take(at); !c.empty()) got.emplace_back(at, std::move(c));
  const std::vector<std::pair<std::chrono::milliseconds, std::vector<FsChange>>> expected = {
      {250ms, {modify("/w/quiet", ModifyKind::Data)}},
      {1050ms, {create("/w/log")}},                    // first notification at 0
      {2150ms, {modify("/w/log", ModifyKind::Data)}},  // at 1100
      {3200ms, {modify("/w/log", ModifyKind::Data)}},  // at 2200, quiet since 3000
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(q.empty());

  // The deadline is the earlier of the two.
  q.add({R::Modify, "/w/log"}, t0 + 5000ms);
  for (auto at = 5100ms; at <= 5900ms; at += 100ms) q.add({R::Modify, "/w/log"}, t0 + at);
  EXPECT_EQ(q.next_settled(200ms, 1000ms), t0 + 6000ms);
  EXPECT_EQ(q.next_settled(200ms), t0 + 6100ms);
}

// Handing over early changes nothing else: what was pending for other paths,
// and how a renaming pairs up, fold as before.
TEST(DebounceQueue, HandingOverEarlyKeepsTheFoldingOfWhatFollows) {
  struct Case {
    const char* what;
    std::vector<RawEvent> before;  // handed over by the maximum delay alone
    std::vector<RawEvent> after;   // afterwards, then left to settle
    std::vector<FsChange> first, second;
  } cases[] = {
      {"created, then removed after it was handed over",
       {{R::Create, "/a"}},
       {{R::Modify, "/a"}, {R::Remove, "/a"}},
       {create("/a")},
       {remove("/a")}},
      {"renamed, then renamed on",
       {{R::Rename, "/a", "/b"}},
       {{R::Rename, "/b", "/c"}},
       {rename("/a", "/b")},
       {rename("/b", "/c")}},
      {"renamed, then removed", {{R::Rename, "/a", "/b"}}, {{R::Remove, "/b"}}, {rename("/a", "/b")}, {remove("/b")}},
      {"removed, then made again", {{R::Remove, "/a"}}, {{R::Create, "/a"}}, {remove("/a")}, {create("/a")}},
  };
  for (auto& c : cases) {
    DebounceQueue q;
    const auto t0 = DebounceQueue::Clock::time_point{} + 1h;
    auto at = t0;
    for (auto& e : c.before) q.add(e, at += 1ms);
    // A debounce window longer than the maximum delay: only the latter hands over.
    EXPECT_TRUE(q.take_settled(t0 + 1000ms, 5s, 1000ms).empty()) << c.what;
    EXPECT_EQ(q.take_settled(t0 + 1001ms, 5s, 1000ms), c.first) << c.what;
    at = t0 + 1100ms;
    for (auto& e : c.after) q.add(e, at += 1ms);
    EXPECT_EQ(q.take_settled(at + 200ms, 200ms, 1000ms), c.second) << c.what;
    EXPECT_TRUE(q.empty()) << c.what;
  }
}

// The debouncer's thread sleeps until the next change may settle; an error
// arriving meanwhile is handed over at the next tick all the same, and the
// change still waits for its own time.
TEST(Debouncer, AnErrorIsNotHeldBackByAChangeFarFromSettling) {
  struct Got {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<ChangeBatch> batches;
  };
  auto got = std::make_shared<Got>();
  auto started = Debouncer::start({10s, 5ms, 20s}, [got](ChangeBatch b) {
    std::lock_guard lock(got->mu);
    got->batches.push_back(std::move(b));
    got->cv.notify_all();
  });
  ASSERT_TRUE(started);
  auto debouncer = std::move(*started);
  std::vector<RawEvent> events{{R::Create, "/w/a"}};
  std::vector<std::string> errors;
  debouncer->push(events, errors);
  std::this_thread::sleep_for(50ms);  // the thread is asleep until the change may settle
  events.clear();
  errors = {"lost track"};
  debouncer->push(events, errors);
  EXPECT_TRUE(errors.empty());

  std::unique_lock lock(got->mu);
  ASSERT_TRUE(got->cv.wait_for(lock, 5s, [&] { return !got->batches.empty(); }));
  EXPECT_EQ(got->batches[0].errors, std::vector<std::string>{"lost track"});
  EXPECT_TRUE(got->batches[0].changes.empty());
  got->cv.wait_for(lock, 100ms, [&] { return got->batches.size() > 1; });
  EXPECT_EQ(got->batches.size(), 1u) << "the change is not due for seconds";
}

}  // namespace
}  // namespace fh::platform
