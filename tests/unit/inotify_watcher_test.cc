// The Linux debounced watcher on its own: surviving a kernel queue overflow,
// and a release that never waits for the debouncer's thread.
#include "platform/watch/inotify_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "tests/unit/support/watch_test_support.h"

namespace fh::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fh::testing::eventually;
using fh::testing::TempDir;
using fh::testing::write_file;

// What the handler received; shared with the handler, which may outlive the test body.
struct Received {
  std::mutex mu;
  std::vector<FsChange> changes;
  std::vector<std::string> errors;
  static BatchHandler handler(std::shared_ptr<Received> self) {
    return [self](ChangeBatch b) {
      std::lock_guard lock(self->mu);
      for (auto& c : b.changes) self->changes.push_back(std::move(c));
      for (auto& e : b.errors) self->errors.push_back(std::move(e));
    };
  }
  std::set<std::string> created() {
    std::lock_guard lock(mu);
    std::set<std::string> out;
    for (const auto& c : changes)
      if (c.kind == ChangeKind::Create) out.insert(c.paths[0]);
    return out;
  }
};

// A gate the event stream waits at until opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  void wait() {
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_reached() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return reached; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(InotifyWatcher, AQueueOverflowRescansAndTheWatchGoesOn) {
  long max_queued = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> max_queued;
  if (max_queued <= 0 || max_queued > 100000) GTEST_SKIP() << "queue limit " << max_queued;

  TempDir tmp;
  const std::string root = tmp / "root";
  fs::create_directories(root + "/bulk");
  auto received = std::make_shared<Received>();
  Received& got = *received;
  Gate gate;
  auto made = make_inotify_watcher({20ms, 5ms}, Received::handler(received), {[&] { gate.wait(); }});
  ASSERT_TRUE(made) << made.error();
  auto watcher = std::move(*made);
  ASSERT_TRUE(watcher->watch(root, WatchMode::Recursive));

  // Fill the kernel's queue while the stream is held, then make a directory
  // whose notifications are lost.
  for (long i = 0; i < max_queued + 10; ++i) write_file(root + "/bulk/f" + std::to_string(i));
  gate.wait_reached();
  fs::create_directories(root + "/late/deeper");
  write_file(root + "/late/a.md");
  write_file(root + "/late/deeper/b.md");
  gate.release();

  ASSERT_TRUE(eventually([&] { return got.created().contains(root + "/late/deeper/b.md"); }, 10s));
  const auto created = got.created();
  for (const auto& p : {root + "/late", root + "/late/deeper", root + "/late/a.md"})
    EXPECT_TRUE(created.contains(p)) << p;
  {
    std::lock_guard lock(got.mu);
    ASSERT_EQ(got.errors.size(), 1u);
    EXPECT_EQ(got.errors[0], "the event queue overflowed; the watched tree was scanned again");
  }
  // Still watching, the rescanned directories included.
  write_file(root + "/late/deeper/after.md");
  EXPECT_TRUE(eventually([&] { return got.created().contains(root + "/late/deeper/after.md"); }));
}

TEST(InotifyWatcher, ReleaseJoinsTheEventStreamButNeverWaitsForTheDebouncer) {
  TempDir tmp;
  auto handler_entered = std::make_shared<std::atomic<bool>>(false);
  auto gate = std::make_shared<Gate>();
  // An earlier test's debouncer ends on its own time: wait for it.
  ASSERT_TRUE(eventually([] { return fh::testing::watcher_thread_count() == 0; }));
  const int threads_before = fh::testing::thread_count();
  auto made = make_debounced_watcher({5ms, 1ms}, [=](ChangeBatch) {
    *handler_entered = true;
    gate->wait();  // a handler stuck on a full channel
  });
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->watch(tmp.path(), WatchMode::Recursive));
  write_file(tmp / "a.md");
  ASSERT_TRUE(eventually([&] { return handler_entered->load(); }));

  const auto t0 = std::chrono::steady_clock::now();
  made->reset();  // event stream joined here; the debouncer is still inside the handler
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_EQ(fh::testing::thread_count(), threads_before + 1);

  gate->release();  // the handler returns; the debouncer's thread sees the stop and ends
  EXPECT_TRUE(eventually([&] { return fh::testing::thread_count() == threads_before; }));
}

TEST(InotifyWatcher, WatchingWhatIsNotThereFailsWithTheSystemsText) {
  auto made = make_debounced_watcher({}, Received::handler(std::make_shared<Received>()));
  ASSERT_TRUE(made);
  auto result = (*made)->watch("/nonexistent/fh-watch", WatchMode::Recursive);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace fh::platform
