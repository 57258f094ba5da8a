// Classification of watcher changes, folder-relative paths, and the
// "fs-change:" event names and payloads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "library/watcher.h"
#include "platform/core/backend.h"

namespace fh::library {
namespace {

using platform::ChangeKind;
using platform::FsChange;
using platform::ModifyKind;
using K = FsChangeEvent::Kind;

// same_path splits both paths into components and compares those, so doubled slashes, a trailing
// slash and "." components make no difference. Letter case does matter, so "/r/w" and "/r/W"
// differ.
TEST(SamePath, ComparesComponentsNotText) {
  // Each row holds the two paths and the verdict expected for them. The test gives only the
  // argument order shown, so it does not check that swapping a and b gives the same answer.
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/r/w", "/r/w", true},     {"/r/w", "/r/w/", true},      {"/r/w", "/r//w", true}, {"/r/w", "//r/w", true},
      {"/r/w", "/r/./w/.", true}, {"/r/w", "/r/w/x/..", false},  // ".." is an ordinary component
      {"/r/w", "r/w", false},                                    // the leading "/" is a component of its own
      {"./r", "r", false},                                       // so is a leading "."
      {"./r", "./r/.", true},     {"/r/w", "/r/W", false},      {"/", "//", true},
  };
  // Streaming both paths into the failure message names the failing row, since the loop otherwise
  // reports every row at the same place.
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

// relative_event_paths keeps, in input order, only the paths strictly below root by component, and
// gives each as a root-relative path. For example, "/r/w//sub/./a.md" under root "/r/./w" reduces
// to the components r, w, sub, a.md; dropping r and w leaves "sub/a.md". A backslash becomes "/",
// and bytes that are not valid UTF-8 are replaced.
TEST(RelativeEventPaths, StripsTheRootByComponents) {
  struct Case {
    std::vector<std::string> paths;
    const char* root;
    std::vector<std::string> expected;
  } cases[] = {
      {{"/r/w/a.md"}, "/r/w", {"a.md"}},
      {{"/r/w/sub/a.md"}, "/r/w/", {"sub/a.md"}},
      {{"/r/w//sub/./a.md"}, "/r/./w", {"sub/a.md"}},
      {{"/r/w"}, "/r/w", {}},                            // the root itself is skipped
      {{"/r/wx/a.md"}, "/r/w", {}},                      // a text prefix is not a component prefix
      {{"/other/a.md", "/r/w/b.md"}, "/r/w", {"b.md"}},  // order kept, outsiders skipped
      {{"/r/w/a\\b.md"}, "/r/w", {"a/b.md"}},
      {{"/r/w/bad\xff.md"}, "/r/w", {"bad\xEF\xBF\xBD.md"}},
      {{"/r/w/\xE2\x82"}, "/r/w", {"\xEF\xBF\xBD"}},                              // truncated sequence: one U+FFFD
      {{"/r/w/\xE0\x80\x80"}, "/r/w", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},  // overlong: one per byte
      {{"/r/w/\xED\xA0\x80"}, "/r/w", {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},  // surrogate
      {{"/r/w/\xF0\x9F\x98\x80 ok"}, "/r/w", {"\xF0\x9F\x98\x80 ok"}},
      {{"/r/w/a.md"}, "r/w", {}},  // a relative root matches no absolute path
  };
  // Only the first path is streamed because every row but one has a single path.
  for (const auto& c : cases) EXPECT_EQ(relative_event_paths(c.paths, c.root), c.expected) << c.paths[0];
}

// Builds an FsChange in its field order: kind, sub-kind, paths. The sub-kind defaults to
// ModifyKind::Any, so Create and Remove rows need not name one.
FsChange change(ChangeKind kind, std::vector<std::string> paths, ModifyKind sub = ModifyKind::Any) {
  return FsChange{kind, sub, std::move(paths)};
}

// classify_change turns one FsChange into at most one event relative to root, and the rows pin the
// order of its rules. If the root is among the removed paths, the result is RootRemove even with
// other paths present. A Name change with the root at either end gives RootRename, carrying the
// other absolute path; that path gets its invalid bytes replaced but keeps its backslash. A rename
// with both ends inside gives Rename; with one end outside, it gives Modify of the inside path.
// Wrong path counts, the Other kind, and changes to the root itself other than these give nullopt.
TEST(ClassifyChange, FollowsTheRulesInOrder) {
  const std::string root = "/r/w";
  struct Case {
    const char* what;
    FsChange change;
    // The braced FsChangeEvent values are in the field order kind, path, from, to. nullopt means
    // the change is dropped.
    std::optional<FsChangeEvent> expected;
  } cases[] = {
      {"create", change(ChangeKind::Create, {"/r/w/a.md"}), FsChangeEvent{K::Add, "a.md", {}, {}}},
      {"create in sub", change(ChangeKind::Create, {"/r/w/s/a.md"}), FsChangeEvent{K::Add, "s/a.md", {}, {}}},
      {"remove", change(ChangeKind::Remove, {"/r/w/a.md"}), FsChangeEvent{K::Remove, "a.md", {}, {}}},
      {"data", change(ChangeKind::Modify, {"/r/w/a.md"}, ModifyKind::Data), FsChangeEvent{K::Modify, "a.md", {}, {}}},
      {"metadata", change(ChangeKind::Modify, {"/r/w/a.md"}, ModifyKind::Metadata),
       FsChangeEvent{K::Modify, "a.md", {}, {}}},
      {"rename inside", change(ChangeKind::Modify, {"/r/w/a.md", "/r/w/b.md"}, ModifyKind::Name),
       FsChangeEvent{K::Rename, {}, "a.md", "b.md"}},
      {"moved out", change(ChangeKind::Modify, {"/r/w/a.md", "/r/a.md"}, ModifyKind::Name),
       FsChangeEvent{K::Modify, "a.md", {}, {}}},
      {"moved in", change(ChangeKind::Modify, {"/r/a.md", "/r/w/a.md"}, ModifyKind::Name),
       FsChangeEvent{K::Modify, "a.md", {}, {}}},
      {"root removed", change(ChangeKind::Remove, {"/r/w"}), FsChangeEvent{K::RootRemove, {}, {}, {}}},
      {"root removed among others", change(ChangeKind::Remove, {"/r/w/a.md", "/r/w/"}),
       FsChangeEvent{K::RootRemove, {}, {}, {}}},
      {"root renamed", change(ChangeKind::Modify, {"/r/w", "/r/w2"}, ModifyKind::Name),
       FsChangeEvent{K::RootRename, {}, {}, "/r/w2"}},
      {"renamed onto the root", change(ChangeKind::Modify, {"/r/old", "/r/w"}, ModifyKind::Name),
       FsChangeEvent{K::RootRename, {}, {}, "/r/old"}},
      {"root renamed, bytes not UTF-8", change(ChangeKind::Modify, {"/r/w", "/r/w\xff\\x"}, ModifyKind::Name),
       FsChangeEvent{K::RootRename, {}, {}, "/r/w\xEF\xBF\xBD\\x"}},
      {"root metadata", change(ChangeKind::Modify, {"/r/w"}, ModifyKind::Metadata), std::nullopt},
      {"root created", change(ChangeKind::Create, {"/r/w"}), std::nullopt},
      {"outside", change(ChangeKind::Create, {"/r/x.md"}), std::nullopt},
      {"other kind", change(ChangeKind::Other, {"/r/w/a.md"}), std::nullopt},
      {"create of two paths", change(ChangeKind::Create, {"/r/w/a", "/r/w/b"}), std::nullopt},
      {"rename of three paths", change(ChangeKind::Modify, {"/r/w/a", "/r/w/b", "/r/w/c"}, ModifyKind::Name),
       std::nullopt},
      {"two-path modify, not a renaming", change(ChangeKind::Modify, {"/r/w/a", "/r/w/b"}, ModifyKind::Data),
       std::nullopt},
  };
  // The row's label identifies it on failure, because changes and events have no streamed form
  // here.
  for (const auto& c : cases) EXPECT_EQ(classify_change(c.change, root), c.expected) << c.what;
}

TEST(FsChangePayload, IsCompactWithKindFirst) {
  struct Case {
    FsChangeEvent event;
    // The expected JSON is compared as exact text, so key order and spacing are part of the
    // contract.
    const char* json;
  } cases[] = {
      {{K::Add, "a.md", {}, {}}, R"({"folder_id":"f1","event":{"kind":"add","path":"a.md"}})"},
      {{K::Remove, "s/a.md", {}, {}}, R"({"folder_id":"f1","event":{"kind":"remove","path":"s/a.md"}})"},
      {{K::Modify, "a.md", {}, {}}, R"({"folder_id":"f1","event":{"kind":"modify","path":"a.md"}})"},
      {{K::Rename, {}, "a.md", "b.md"}, R"({"folder_id":"f1","event":{"kind":"rename","from":"a.md","to":"b.md"}})"},
      {{K::RootRename, {}, {}, "/r/w2"}, R"({"folder_id":"f1","event":{"kind":"root_rename","to":"/r/w2"}})"},
      {{K::RootRemove, {}, {}, {}}, R"({"folder_id":"f1","event":{"kind":"root_remove"}})"},
      {{K::Add, "q\"\n\t\x01é.md", {}, {}},
       "{\"folder_id\":\"f1\",\"event\":{\"kind\":\"add\",\"path\":\"q\\\"\\n\\t\\u0001é.md\"}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_change_payload("f1", c.event), c.json);
}

// emit_fs_change calls the sink once, with the name "fs-change:" followed by the folder id, and
// only when that name is accepted. Per the rows, an underscore, slash, colon, hyphen and non-ASCII
// letter pass, while a space, dot or tab means the sink is never called.
TEST(EmitFsChange, SendsOnlyUnderNamesTheShellAccepts) {
  struct Case {
    const char* folder_id;
    bool sent;
  } cases[] = {
      {"0b8e3c1a-5f7d-4e2b-9c3a-1d2e3f4a5b6c", true},
      {"Ordner_ü/2:x", true},
      {"my folder", false},
      {"a.b", false},
      {"", true},  // "fs-change:" alone is a valid name
      {"tab\t", false},
  };
  for (const auto& c : cases) {
    // Every sink call is recorded, so the count shows whether the event was sent zero times or
    // once.
    std::vector<std::pair<std::string, std::string>> got;
    emit_fs_change([&](std::string_view name, std::string payload) { got.emplace_back(name, std::move(payload)); },
                   c.folder_id, FsChangeEvent{K::Add, "a", {}, {}});
    // ASSERT stops the row before got[0] is read when nothing was sent.
    ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << c.folder_id;
    if (c.sent) {
      EXPECT_EQ(got[0].first, std::string("fs-change:") + c.folder_id);
      // The payload must equal fs_change_payload's output exactly, so emitting adds no wrapping of
      // its own.
      EXPECT_EQ(got[0].second, fs_change_payload(c.folder_id, FsChangeEvent{K::Add, "a", {}, {}}));
    }
  }
}

// An exception thrown by the sink is swallowed inside emit_fs_change rather than reaching the
// caller.
TEST(EmitFsChange, ASinkThatThrowsIsIgnored) {
  EXPECT_NO_THROW(emit_fs_change([](std::string_view, std::string) { throw std::runtime_error("gone"); }, "f",
                                 FsChangeEvent{K::RootRemove, {}, {}, {}}));
}

}  // namespace
}  // namespace fh::library
