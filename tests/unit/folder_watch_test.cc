// fs_watch_folder / fs_unwatch_folder on real folders: real file operations,
// the events they give, and what a watch leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "library/app_state.h"
#include "library/watcher.h"
#include "platform/core/backend.h"
#include "tests/unit/support/child_role.h"
#include "tests/unit/support/watch_test_support.h"

namespace fh::library {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fh::testing::EventLog;
using fh::testing::eventually;
using fh::testing::run_task;
using fh::testing::TempDir;
using fh::testing::write_file;

// Short timings: a change settles after 50 ms; "quiet" waits several windows.
constexpr platform::DebounceSettings kFast{50ms, 10ms};
// Five 50 ms debounce windows, long enough for any late or extra event to show up before events
// are compared.
constexpr auto kQuiet = 250ms;

// Each test gets a fresh AppState, an app built around it, and an empty "root" folder inside its
// own temporary directory. TearDown empties the watcher map under its lock, so no watch from one
// test keeps sending events into the next.
class FolderWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state handed to the builder is the same object that watched() and TearDown inspect, so
    // commands and checks see one map.
    auto built = platform::AppBuilder().manage(state).build(context::AppContext{});
    ASSERT_TRUE(built) << built.error();
    app = built->handle();
    root = tmp / "root";
    fs::create_directory(root);
  }
  void TearDown() override {
    std::lock_guard lock(state->watchers_mu);
    state->watchers.clear();
  }

  // run_task drives the command's coroutine to completion. The log's sink receives every event
  // that the watch emits.
  Reply watch(const std::string& id, const std::string& path, EventLog& log,
              platform::DebounceSettings timing = kFast) {
    return run_task(watch_folder(app, id, path, WatchOptions{timing, log.sink()}));
  }
  Reply unwatch(const std::string& id) { return run_task(fs_unwatch_folder(app, id)); }
  // This takes watchers_mu, like TearDown, because watch threads may be changing the map at the
  // same time.
  bool watched(const std::string& id) {
    std::lock_guard lock(state->watchers_mu);
    return state->watchers.contains(id);
  }

  // Runs `action`, then expects exactly `expected` (event objects as JSON
  // text) and nothing more for a while.
  void expect_events(EventLog& log, const std::function<void()>& action, const std::vector<std::string>& expected,
                     const char* what) {
    // The log is cleared first so that only the action's events count. wait_for_count returns once
    // enough events have arrived, or after 3 s. The extra quiet wait then catches any surplus, and
    // the comparison checks both order and count.
    log.clear();
    action();
    log.wait_for_count(expected.size(), 3s);
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(log.events(), expected) << what;
  }

  // Initialised before SetUp runs, which hands it to the app builder.
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  platform::AppHandle app;
  TempDir tmp;
  std::string root;
};

// The steps run in order and depend on one another. For example, a.md is created, then written,
// then renamed to sub/c.md, and only then moved out, so reordering them changes the expected
// events.
TEST_F(FolderWatch, RealOperationsArriveClassified) {
  fs::create_directory(root + "/sub");
  fs::create_directory(root + "/dir");
  write_file(root + "/old.md", "x");
  TempDir elsewhere;
  write_file(elsewhere / "incoming.md");
  EventLog log;
  ASSERT_TRUE(watch("f1", root, log));

  struct Step {
    const char* what;
    std::function<void()> action;
    std::vector<std::string> events;
  } steps[] = {
      {"create in the root", [&] { write_file(root + "/a.md", "hello"); }, {R"({"kind":"add","path":"a.md"})"}},
      {"create in a subfolder", [&] { write_file(root + "/sub/b.md"); }, {R"({"kind":"add","path":"sub/b.md"})"}},
      {"write", [&] { write_file(root + "/a.md", "more"); }, {R"({"kind":"modify","path":"a.md"})"}},
      {"rename inside",
       [&] { fs::rename(root + "/a.md", root + "/sub/c.md"); },
       {R"({"kind":"rename","from":"a.md","to":"sub/c.md"})"}},
      {"moved out next to the root",
       [&] { fs::rename(root + "/old.md", tmp / "old.md"); },
       {R"({"kind":"modify","path":"old.md"})"}},
      {"moved out elsewhere",
       [&] { fs::rename(root + "/sub/c.md", elsewhere / "c.md"); },
       {R"({"kind":"remove","path":"sub/c.md"})"}},
      {"moved in from elsewhere",
       [&] { fs::rename(elsewhere / "incoming.md", root + "/in.md"); },
       {R"({"kind":"add","path":"in.md"})"}},
      {"deleted", [&] { fs::remove(root + "/in.md"); }, {R"({"kind":"remove","path":"in.md"})"}},
      {"a name holding a backslash", [&] { write_file(root + "/x\\y.md"); }, {R"({"kind":"add","path":"x/y.md"})"}},
      {"a name that is not UTF-8",
       [&] { write_file(root + "/bad\xff.md"); },
       {"{\"kind\":\"add\",\"path\":\"bad\xEF\xBF\xBD.md\"}"}},
      {"the root's own metadata", [&] { ::chmod(root.c_str(), 0700); }, {}},
      {"a sibling of the root", [&] { write_file(tmp / "sibling.md"); }, {}},
      {"a file created and removed at once",
       [&] {
         // Both happen within one 50 ms window, so they cancel out and nothing is reported.
         write_file(root + "/brief.md");
         fs::remove(root + "/brief.md");
       },
       {}},
      {"a directory removed with its content",
       [&] { fs::remove_all(root + "/sub"); },
       {R"({"kind":"remove","path":"sub/b.md"})", R"({"kind":"remove","path":"sub"})"}},
      {"a directory moved out next to the root",
       [&] { fs::rename(root + "/dir", tmp / "dir"); },
       {R"({"kind":"modify","path":"dir"})"}},
      {"what happens in it afterwards", [&] { write_file(tmp / "dir/x.md"); }, {}},
      {"a directory moved in from next to the root",
       [&] { fs::rename(tmp / "dir", root + "/back"); },
       {R"({"kind":"modify","path":"back"})"}},
      {"what happens in it afterwards",
       [&] { write_file(root + "/back/y.md"); },
       {R"({"kind":"add","path":"back/y.md"})"}},
      {"the root renamed",
       [&] { fs::rename(root, tmp / "renamed"); },
       {R"({"kind":"root_rename","to":")" + tmp / "renamed" + R"("})"}},
  };
  // Besides the payloads, every event name must be "fs-change:" followed by the watch id.
  for (const auto& step : steps) expect_events(log, step.action, step.events, step.what);
  for (const auto& [name, payload] : log.all()) EXPECT_EQ(name, "fs-change:f1");
}

// The root is given with a trailing slash, yet paths still come out relative, as "f.md". The
// file's removal is reported before the root's own removal.
TEST_F(FolderWatch, RemovingTheRootIsReported) {
  write_file(root + "/f.md");
  EventLog log;
  ASSERT_TRUE(watch("f1", root + "/", log));
  expect_events(
      log, [&] { fs::remove_all(root); }, {R"({"kind":"remove","path":"f.md"})", R"({"kind":"root_remove"})"},
      "root removed");
}

// The directories are created after the watch starts, and files are written into them at once.
// That is 3 directories, 50 files and top.md, 54 in all, and each must be reported even though the
// writes may come before the new folders are themselves watched.
TEST_F(FolderWatch, ADirectoryMadeAfterTheWatchIsReportedWithEverythingPutInItAtOnce) {
  EventLog log;
  ASSERT_TRUE(watch("f1", root, log));
  std::set<std::string> expected;
  fs::create_directories(root + "/d/e/f");
  expected = {R"({"kind":"add","path":"d"})", R"({"kind":"add","path":"d/e"})", R"({"kind":"add","path":"d/e/f"})"};
  // No pause between creating the directories and writing these files: the test is about writes
  // that race with the set-up of the new watches.
  for (int i = 0; i < 50; ++i) {
    write_file(root + "/d/e/f/n" + std::to_string(i) + ".md", "x");
    expected.insert(R"({"kind":"add","path":"d/e/f/n)" + std::to_string(i) + R"(.md"})");
  }
  write_file(root + "/d/top.md");
  expected.insert(R"({"kind":"add","path":"d/top.md"})");
  // The result of this wait is ignored. If events are missing, the set comparison below shows
  // which ones.
  log.wait_for_count(expected.size(), 3s);
  std::this_thread::sleep_for(kQuiet);
  auto events = log.events();
  EXPECT_EQ(std::set<std::string>(events.begin(), events.end()), expected);
  // Comparing as a set allows any order but would hide a duplicate, so the counts are compared
  // too.
  EXPECT_EQ(events.size(), expected.size()) << "each reported once";
  // And the new directories are watched from now on.
  expect_events(
      log, [&] { write_file(root + "/d/e/f/later.md"); }, {R"({"kind":"add","path":"d/e/f/later.md"})"},
      "in the new tree");
  // Their watches follow them when they move within the folder.
  expect_events(
      log, [&] { fs::rename(root + "/d/e", root + "/moved"); }, {R"({"kind":"rename","from":"d/e","to":"moved"})"},
      "moved directory");
  // A file written after the move is reported under the directory's new name, not its old one.
  expect_events(
      log, [&] { write_file(root + "/moved/f/after.md"); }, {R"({"kind":"add","path":"moved/f/after.md"})"},
      "inside the moved directory");
}

// The link itself lies inside the watched folder, but a write in its target, outside the folder,
// must give no event.
TEST_F(FolderWatch, LinksAreNotFollowedInsideTheFolder) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), root + "/link");
  EventLog log;
  ASSERT_TRUE(watch("f1", root, log));
  expect_events(
      log, [&] { write_file(outside / "x.md"); }, {}, "through a link");
}

// Ids with a space or a dot are accepted and stored, yet their logs stay empty. The control watch
// on the same folder proves that the write was seen.
TEST_F(FolderWatch, IdsTheShellRefusesAsEventNamesGetNothingWhileTheWatchRuns) {
  EventLog control, spaced, dotted;
  ASSERT_TRUE(watch("ok", root, control));
  ASSERT_TRUE(watch("my folder", root, spaced));
  ASSERT_TRUE(watch("a.b", root, dotted));
  EXPECT_TRUE(watched("my folder"));
  EXPECT_TRUE(watched("a.b"));
  write_file(root + "/x.md");
  // Waiting for the control's event first means the silence of the other two logs is not just a
  // slow watcher.
  ASSERT_TRUE(control.wait_for_count(1, 3s));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(spaced.size(), 0u);
  EXPECT_EQ(dotted.size(), 0u);
}

// Both watches are accepted and the control sees the changes, but a root reached through a link or
// given as a relative path gets no events.
TEST_F(FolderWatch, ARootGivenThroughALinkOrAsARelativePathGetsNoEvents) {
  fs::create_directory_symlink(root, tmp / "link");
  // The path is relative to the working directory, and the assertion guards against fs::relative
  // falling back to an absolute path.
  const std::string relative = fs::relative(root, fs::current_path()).string();
  ASSERT_FALSE(relative.starts_with("/"));
  EventLog control, linked, rel;
  ASSERT_TRUE(watch("control", root, control));
  ASSERT_TRUE(watch("linked", tmp / "link", linked));
  ASSERT_TRUE(watch("relative", relative, rel));
  write_file(root + "/x.md");
  fs::create_directory(root + "/d");
  // Two events, one for x.md and one for d, confirm that both changes were seen before the other
  // logs are checked.
  ASSERT_TRUE(control.wait_for_count(2, 3s));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(linked.size(), 0u);
  EXPECT_EQ(rel.size(), 0u);
}

// The second watch under "f1" replaces the first, so a write in the old root reaches neither log.
TEST_F(FolderWatch, WatchingAnIdAgainReplacesTheOldWatch) {
  const std::string other = tmp / "other";
  fs::create_directory(other);
  EventLog first, second;
  ASSERT_TRUE(watch("f1", root, first));
  ASSERT_TRUE(watch("f1", other, second));
  write_file(root + "/a.md");
  write_file(other + "/b.md");
  ASSERT_TRUE(second.wait_for_count(1, 3s));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.events(), std::vector<std::string>{R"({"kind":"add","path":"b.md"})"});
}

// A successful unwatch replies with a null value, and so does an unwatch of an unknown id,
// repeated here.
TEST_F(FolderWatch, UnwatchStopsTheEventsAndAnUnknownIdIsNoError) {
  EventLog log;
  ASSERT_TRUE(watch("f1", root, log));
  auto first = unwatch("f1");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_null());
  EXPECT_FALSE(watched("f1"));
  write_file(root + "/a.md");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(log.size(), 0u);
  for (int i = 0; i < 2; ++i) {
    auto again = unwatch("never-watched");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->is_null());
  }
}

// None of these four paths is a directory. The last one is seven characters long and holds a NUL,
// and its text before the NUL names a directory. Each refusal repeats the full path, and the
// failed replacement leaves the existing watch under "f1" running.
TEST_F(FolderWatch, APathThatIsNotADirectoryIsRefusedAndTheExistingWatchGoesOn) {
  write_file(root + "/file.md");
  EventLog log, refused;
  ASSERT_TRUE(watch("f1", root, log));
  const std::string cases[] = {root + "/file.md", root + "/missing", "", std::string("/tmp\0/x", 7)};
  for (const auto& path : cases) {
    auto reply = watch("f1", path, refused);
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error(), "invalid path: not a directory: " + path);
  }
  EXPECT_TRUE(watched("f1"));
  expect_events(
      log, [&] { write_file(root + "/new.md"); }, {R"({"kind":"add","path":"new.md"})"}, "old watch");
  EXPECT_EQ(refused.size(), 0u);
}

TEST_F(FolderWatch, NothingIsLeftBehindAfterUnwatching) {
  (void)run_task([]() -> rt::Task<int> { co_return 0; }());  // the worker pool exists
  // Earlier tests' debouncer threads end on their own time: wait for them.
  ASSERT_TRUE(eventually([] { return fh::testing::watcher_thread_count() == 0; }));
  // Baselines are taken once the worker pool exists and older debouncer threads are gone, so only
  // this test's threads and descriptors are counted.
  const int threads = fh::testing::thread_count();
  const int fds = fh::testing::fd_count();
  EventLog log;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(watch("f1", root, log));  // also replaces, releasing the previous one
    write_file(root + "/a" + std::to_string(i) + ".md");
    // The log is never cleared here, so after round i it holds i + 1 events in total.
    ASSERT_TRUE(log.wait_for_count(i + 1, 3s));
  }
  // One event stream and one debouncer; the replaced watches' debouncers end on their own.
  EXPECT_TRUE(eventually([&] { return fh::testing::thread_count() == threads + 2; }));
  // Unwatching must bring the thread count back to the baseline, and the descriptor count must
  // match it as well.
  ASSERT_TRUE(unwatch("f1"));
  EXPECT_TRUE(eventually([&] { return fh::testing::thread_count() == threads; }))
      << fh::testing::thread_count() << " threads, " << threads << " before";
  EXPECT_EQ(fh::testing::fd_count(), fds);
}

// The one test with the real timings (200 ms debounce, 50 ms tick, 1 s at
// most): a burst settles into one change, and a file written steadily, more
// often than the debounce window, is still heard while it is being written.
TEST_F(FolderWatch, WithTheRealTimingsABurstSettlesIntoOneChangeAndASteadyWriterIsHeard) {
  // DebounceSettings{} holds the real timings. The writes come 20 ms apart, all inside one window,
  // and tmp.md is created and removed within that burst, so the whole burst must settle into a
  // single add for a.md.
  EventLog log;
  ASSERT_TRUE(watch("f1", root, log, platform::DebounceSettings{}));
  write_file(root + "/a.md", "1");
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(20ms);
    write_file(root + "/a.md", std::string(i + 2, 'x'));
  }
  write_file(root + "/tmp.md");
  fs::remove(root + "/tmp.md");
  ASSERT_TRUE(log.wait_for_count(1, 3s));
  // 500 ms is more than twice the 200 ms window, so any extra event from the burst would have
  // arrived by now.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log.events(), std::vector<std::string>{R"({"kind":"add","path":"a.md"})"});

  // Written every 100 ms for 3 s.
  log.clear();
  // Writes every 100 ms never leave a 200 ms gap, so the debounce alone would never fire. Only the
  // 1 s limit can produce events while the file is still being written, about three over these 2.9
  // s.
  write_file(root + "/log.md", "x");
  for (int i = 1; i < 30; ++i) {
    std::this_thread::sleep_for(100ms);
    write_file(root + "/log.md", std::string(i + 1, 'x'));
  }
  const auto while_written = log.events();  // right after the last write
  EXPECT_GE(while_written.size(), 2u) << "reported at least once a second or so while being written";
  ASSERT_FALSE(while_written.empty());
  EXPECT_EQ(while_written[0], R"({"kind":"add","path":"log.md"})");
  // Once the writing stops, its last changes settle as usual.
  std::this_thread::sleep_for(500ms);
  const auto all = log.events();
  // The writes after the last forced report must still be flushed once the writing stops. Every
  // event after the first add is a modify.
  ASSERT_GT(all.size(), while_written.size()) << "the last writes are reported too";
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], R"({"kind":"modify","path":"log.md"})") << i;
}

// Running out of inotify watches while the folder is being set up. The limit
// is lowered in a user namespace of a child process, so nothing else on the
// machine is affected; the child runs the role below.
TEST(FolderWatchLimit, RunningOutOfWatchesFailsTheCommandAndLeavesNothing) {
  // unshare is first run with a harmless command. If that fails, this machine cannot create the
  // user namespace and the test is skipped.
  const auto probe = fh::testing::run_child({"unshare", "--user", "--map-root-user", "true"});
  if (!probe.passed()) GTEST_SKIP() << "user namespaces are not available here: " << probe.output;
  // The role's own command line is prefixed with unshare, so the role runs as root inside a new
  // user namespace.
  const auto child = fh::testing::run_child([] {
    auto argv = fh::testing::child_role_argv("watch_limit");
    argv.insert(argv.begin(), {"unshare", "--user", "--map-root-user"});
    return argv;
  }());
  // A skip inside the child only shows up in its output, so it is detected here and passed on as a
  // skip.
  if (child.output.find("cannot lower the watch limit") != std::string::npos) GTEST_SKIP() << child.output;
  EXPECT_TRUE(child.passed()) << child.output;
  // Requiring this line means a child that skipped its test or ran none does not count as a pass.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// With the limit lowered to 3, the six nested folders from root down to e cannot all be watched.
// The command must then fail with the ENOSPC text, register nothing, and leave threads and
// descriptors as they were.
FH_CHILD_ROLE(watch_limit) {
  {
    FILE* f = std::fopen("/proc/sys/user/max_inotify_watches", "w");
    // fclose is checked as well, because a write error may only show up when the buffer is
    // flushed.
    if (!f || std::fputs("3\n", f) < 0 || std::fclose(f) != 0) GTEST_SKIP() << "cannot lower the watch limit";
  }
  TempDir tmp;
  fs::create_directories(tmp / "root/a/b/c/d/e");
  auto state = std::make_shared<AppState>();
  auto built = platform::AppBuilder().manage(state).build(context::AppContext{});
  ASSERT_TRUE(built);
  (void)run_task([]() -> rt::Task<int> { co_return 0; }());
  const int threads = fh::testing::thread_count();
  const int fds = fh::testing::fd_count();

  auto reply = run_task(fs_watch_folder(built->handle(), "f1", tmp / "root"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "watcher error: No space left on device (os error 28)");
  EXPECT_TRUE(state->watchers.empty());
  EXPECT_TRUE(eventually([&] { return fh::testing::thread_count() == threads; }));
  EXPECT_EQ(fh::testing::fd_count(), fds);
}

}  // namespace
}  // namespace fh::library
