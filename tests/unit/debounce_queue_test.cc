// How raw notifications fold into settled changes within the debounce window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

}  // namespace
}  // namespace fh::platform
