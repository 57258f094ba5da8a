// The path-safety rule of the folder commands, and what counts as existing.
#include "library/folder_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/storage_testing.h"

namespace fh::library {
namespace {

// Each accepted case is the root and the relative path joined as they stand, with no normalising
// of dots or doubled slashes. A slash goes between them only when the root is nonempty and does
// not already end in one, so "/r" + "" gives "/r/", while "/r//" + "a" keeps both slashes and "" +
// "a/b" stays relative.
TEST(SafeJoin, AcceptedPathsAreAppendedUnchanged) {
  struct Case {
    const char* root;
    const char* rel;
    const char* joined;
  } cases[] = {
      {"/r", "a/b.md", "/r/a/b.md"},
      {"/r/", "a", "/r/a"},  // no doubled slash
      {"/r", "", "/r/"},     // the root itself
      {"/r", ".", "/r/."},
      {"/r", "./", "/r/./"},
      {"/r", "./.", "/r/./."},
      {"/r", "./a//b/", "/r/./a//b/"},
      {"/r", "a/./b", "/r/a/./b"},
      {"/r", "...", "/r/..."},  // three dots are a name
      {"/r", "..a", "/r/..a"},
      {"/r", "a..", "/r/a.."},
      {"/r", "a/..b/c", "/r/a/..b/c"},
      {"/r", "a\\..\\b", "/r/a\\..\\b"},  // a backslash is an ordinary character
      {"/r", ".hidden", "/r/.hidden"},
      {"", "a/b", "a/b"},  // empty root: relative to the working directory
      {"", "", ""},
      {"/r//", "a", "/r//a"},
      {"/", "a", "/a"},
      {"/r", "caf\xC3\xA9 notes.md", "/r/caf\xC3\xA9 notes.md"},
  };
  // ASSERT_TRUE ends the loop at the first refused case, and prints the error text so the failing
  // pair can be seen.
  for (const auto& c : cases) {
    auto got = safe_join(c.root, c.rel);
    ASSERT_TRUE(got) << c.root << " + " << c.rel << ": " << storage_error_to_string(got.error());
    EXPECT_EQ(*got, c.joined) << c.root << " + " << c.rel;
  }
}

// The root is fixed to "/r" here. Every refusal is of kind InvalidPath. Any path with a leading
// slash is called absolute, and any path with a component that is exactly ".." is refused, even
// after "." or doubled slashes. The message always repeats the path in full.
TEST(SafeJoin, RefusedPaths) {
  struct Case {
    const char* rel;
    const char* text;
  } cases[] = {
      {"/etc/hosts", "invalid path: absolute path not allowed: /etc/hosts"},
      {"/", "invalid path: absolute path not allowed: /"},
      {"//a", "invalid path: absolute path not allowed: //a"},
      {"..", "invalid path: `..` not allowed in: .."},
      {"../x", "invalid path: `..` not allowed in: ../x"},
      {"a/../b", "invalid path: `..` not allowed in: a/../b"},
      {"a/..", "invalid path: `..` not allowed in: a/.."},
      {"a/../", "invalid path: `..` not allowed in: a/../"},
      {"a//..//b", "invalid path: `..` not allowed in: a//..//b"},
      {"./..", "invalid path: `..` not allowed in: ./.."},
      {"a/./../b", "invalid path: `..` not allowed in: a/./../b"},
  };
  for (const auto& c : cases) {
    auto got = safe_join("/r", c.rel);
    // The streamed message only runs when the assertion fails, that is when got holds a value, so
    // dereferencing it there is sound.
    ASSERT_FALSE(got) << c.rel << " gave " << *got;
    EXPECT_EQ(got.error().kind(), StorageError::Kind::InvalidPath);
    EXPECT_EQ(storage_error_to_string(got.error()), c.text);
  }
}

// Dangling links, a component below a regular file, an embedded NUL and denied search permission
// must all come out as absent rather than as errors.
TEST(PathExists, FollowsLinksAndTreatsEveryFailureAsAbsent) {
  testing::TempDir dir;
  testing::put_file(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("file", (dir / "good-link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling-link").c_str()), 0);

  EXPECT_TRUE(path_exists(dir / "file"));
  EXPECT_TRUE(path_exists(dir / "sub"));
  EXPECT_TRUE(path_exists(dir / "good-link"));
  EXPECT_FALSE(path_exists(dir / "dangling-link"));
  EXPECT_FALSE(path_exists(dir / "missing"));
  EXPECT_FALSE(path_exists(dir / "file/below-a-file"));
  // The ten characters include the NUL, and the text before it names a file that exists, so true
  // here would mean the path was cut at the NUL.
  EXPECT_FALSE(path_exists(dir.path() + std::string("/file\0tail", 10)));  // never the truncated path

  // Root bypasses permission checks, so for root the chmod below would not hide "inner" and the
  // case would not hold.
  if (::geteuid() != 0) {  // root searches any directory
    testing::put_file(dir / "sub/inner", "x");
    // With mode 0, "sub" can no longer be searched, so looking up "sub/inner" fails with a
    // permission error instead of "not found".
    ASSERT_EQ(::chmod((dir / "sub").c_str(), 0), 0);
    EXPECT_FALSE(path_exists(dir / "sub/inner"));
  }
}

}  // namespace
}  // namespace fh::library
