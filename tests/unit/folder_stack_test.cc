// The bounded path of open folders behind the walker and the tree removal:
// the open-descriptor budget, reopening on the way back up, and the checks
// that a reopened folder is still the one pushed.
#include "library/folder_stack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/support/fs_sandbox.h"
#include "tests/unit/support/watch_test_support.h"

namespace fh::library {
namespace {

using fh::testing::make_dirs;
using fh::testing::make_link;
using fh::testing::TempDir;
using fh::testing::write_file;

ino_t inode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

ino_t inode_of(DIR* dir) {
  struct stat st;
  EXPECT_EQ(::fstat(::dirfd(dir), &st), 0);
  return st.st_ino;
}

TEST(FolderStack, StaysWithinItsBudgetAndReopensOnTheWayUp) {
  TempDir t;
  std::vector<std::string> paths{t.path()};
  for (int i = 0; i < 20; ++i) paths.push_back(paths.back() + "/d" + std::to_string(i));
  make_dirs(paths.back());

  const int before = fh::testing::fd_count();
  {
    auto stack = FolderStack::open(t.path().c_str(), 3);
    ASSERT_TRUE(stack);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(stack->push("d" + std::to_string(i)), 0) << i;
      EXPECT_LE(fh::testing::fd_count(), before + 1 + 3) << "at depth " << i + 1;
    }
    // Back up, level by level: each deepest folder is the one pushed there.
    for (int depth = 20; depth > 0; --depth) {
      auto top = stack->top();
      ASSERT_TRUE(top) << depth << ": " << top.error();
      EXPECT_EQ(inode_of(*top), inode_of(paths[depth])) << depth;
      EXPECT_LE(fh::testing::fd_count(), before + 1 + 3) << "at depth " << depth;
      EXPECT_EQ(stack->pop(), "d" + std::to_string(depth - 1));
    }
    EXPECT_EQ(stack->depth(), 0);
    EXPECT_EQ(inode_of(*stack->top()), inode_of(t.path()));
  }
  EXPECT_EQ(fh::testing::fd_count(), before);
}

TEST(FolderStack, AFolderReplacedWhileClosedIsNotReopened) {
  TempDir t;
  make_dirs(t / "a/b/c");
  auto stack = FolderStack::open(t.path().c_str(), 1);
  ASSERT_TRUE(stack);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(stack->push(name), 0) << name;
  // "a/b" is closed now; another folder takes its place.
  ASSERT_EQ(std::rename((t / "a/b").c_str(), (t / "a/old").c_str()), 0);
  make_dirs(t / "a/b");
  stack->pop();
  auto top = stack->top();
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), ENOENT);
}

TEST(FolderStack, PushRefusesLinksAndFiles) {
  TempDir t;
  make_dirs(t / "dir");
  make_link("dir", t / "link");
  write_file(t / "file.md", "x");
  auto stack = FolderStack::open(t.path().c_str());
  ASSERT_TRUE(stack);
  const int link = stack->push("link");
  EXPECT_TRUE(link == ELOOP || link == ENOTDIR) << link;
  EXPECT_EQ(stack->push("file.md"), ENOTDIR);
  EXPECT_EQ(stack->push("missing"), ENOENT);
  EXPECT_EQ(stack->depth(), 0);
  EXPECT_EQ(stack->push("dir"), 0);
  EXPECT_EQ(stack->depth(), 1);
  EXPECT_EQ(FolderStack::open((t / "file.md").c_str()).error(), ENOTDIR);
}

}  // namespace
}  // namespace fh::library
