// The lexical path operations and the base directories of the path service.
#include "platform/services/path_ops.h"

#include <gtest/gtest.h>

namespace fh::platform::paths {
namespace {

// Each row gives a path and its expected base name, directory and extension. Trailing and repeated
// slashes are dropped before the split, so "/a//b//" gives base "b" and directory "/a". "/" and
// "//" keep "/" as their directory and have an empty base, and a path with no slash has "." as its
// directory.
TEST(PathOps, BasenameDirnameExtname) {
  struct Case {
    std::string path, base, dir, ext;
  };
  // For extensions, a leading dot does not start one (".profile" gives ""), but a later dot does
  // (".profile.bak" gives ".bak"). Only the last dot counts ("archive.tar.gz" gives ".gz"), a
  // trailing dot is itself the extension, and ".." has none.
  const Case cases[] = {
      {"/a/b/c.md", "c.md", "/a/b", ".md"},
      {"/a/b/", "b", "/a", ""},
      {"/a//b//", "b", "/a", ""},
      {"a", "a", ".", ""},
      {"a/b", "b", "a", ""},
      {"/a", "a", "/", ""},
      {"/", "", "/", ""},
      {"//", "", "/", ""},
      {"", "", ".", ""},
      {"archive.tar.gz", "archive.tar.gz", ".", ".gz"},
      {"/x/.profile", ".profile", "/x", ""},
      {"/x/.profile.bak", ".profile.bak", "/x", ".bak"},
      {"name.", "name.", ".", "."},
      {"..", "..", ".", ""},
      {"/x/ü.txt", "ü.txt", "/x", ".txt"},
  };
  for (const auto& c : cases) {
    // The three checks share one loop, so the trace tags any failure with the row's path.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(basename(c.path), c.base);
    EXPECT_EQ(dirname(c.path), c.dir);
    EXPECT_EQ(extname(c.path), c.ext);
  }
  // A suffix is cut only when something is left.
  EXPECT_EQ(basename("/a/b.md", ".md"), "b");
  // A suffix that would leave nothing is kept, so ".md" stays ".md". In the next row the trailing
  // slash is stripped before the suffix is compared, so "b.md/" still loses ".md".
  EXPECT_EQ(basename("/a/.md", ".md"), ".md");
  EXPECT_EQ(basename("/a/b.md/", ".md"), "b");
  EXPECT_EQ(basename("/a/b.md", ".txt"), "b.md");
  EXPECT_TRUE(is_absolute("/x"));
  EXPECT_FALSE(is_absolute("x/y"));
  // An empty path counts as relative.
  EXPECT_FALSE(is_absolute(""));
}

// normalize collapses repeated slashes, drops "." segments and lets ".." cancel the segment before
// it. A ".." at the root of an absolute path is discarded, and a ".." at the front of a relative
// path is kept. An empty result becomes ".", and "..." is an ordinary name. Trace of
// "../a/../../b": the first ".." is kept, "a" and the next ".." cancel, the last ".." is kept,
// giving "../../b".
TEST(PathOps, NormalizeJoinResolve) {
  const std::pair<std::string, std::string> normalized[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"a/..", "."},
      {"../a/../../b", "../../b"},
      {"a/b/../../..", ".."},
      {"a/.../b", "a/.../b"},
  };
  for (const auto& [in, out] : normalized) EXPECT_EQ(normalize(in), out) << in;

  struct Case {
    std::vector<std::string> parts;
    std::string joined, resolved;  // resolved against /work/cwd
  };
  // join glues all parts and normalizes them. It skips empty parts and treats a later absolute
  // part as an ordinary segment. resolve instead starts again at the last absolute part and
  // otherwise starts from the given directory. So {"a", "/x", "y"} joins to "a/x/y" but resolves
  // to "/x/y". Three ".." from "/work/cwd" stop at "/", and no parts join to ".".
  const Case cases[] = {
      {{}, ".", "/work/cwd"},
      {{"a", "b"}, "a/b", "/work/cwd/a/b"},
      {{"a", "", "b/"}, "a/b", "/work/cwd/a/b"},
      {{"/x", "y"}, "/x/y", "/x/y"},
      {{"a", "/x", "y"}, "a/x/y", "/x/y"},
      {{"/a", "/b", "../c"}, "/a/c", "/c"},
      {{"..", "..", ".."}, "../../..", "/"},
      {{"a/"}, "a", "/work/cwd/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(join(c.parts), c.joined);
    EXPECT_EQ(resolve(c.parts, "/work/cwd"), c.resolved);
  }
}

// plain has no variables and no user-dirs text, so every directory falls back to a default under
// the home directory. custom overrides some entries. The home directory's trailing slash is
// dropped. Absolute XDG settings are used with their trailing slash removed, and a relative one is
// ignored. TMPDIR replaces "/tmp". The app directories append the identifier to the data, config
// and cache base.
TEST(PathOps, BaseDirectories) {
  const std::string id = "co.tallowmere.fernhollow";
  DirEnv plain{"/home/ada", {}, ""};
  // In the user-dirs text, comments are skipped and leading spaces are allowed. A value is used
  // when it is absolute or starts with "$HOME" as a whole segment, so "$HOMEBOY/x" is ignored, and
  // "$HOME" alone maps to the home directory.
  DirEnv custom{
      "/home/ada/",
      {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c/"}, {"XDG_CACHE_HOME", "relative"}, {"TMPDIR", "/scratch"}},
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOMEBOY/x\"\n"
      "XDG_MUSIC_DIR=\"$HOME\"\n"};
  struct Case {
    std::string name;
    std::string plain, custom;
  };
  const Case cases[] = {
      {"home", "/home/ada", "/home/ada"},
      {"data", "/home/ada/.local/share", "/d"},
      {"localData", "/home/ada/.local/share", "/d"},
      {"config", "/home/ada/.config", "/c"},
      {"cache", "/home/ada/.cache", "/home/ada/.cache"},  // a relative setting is ignored
      {"appData", "/home/ada/.local/share/" + id, "/d/" + id},
      {"appLocalData", "/home/ada/.local/share/" + id, "/d/" + id},
      {"appConfig", "/home/ada/.config/" + id, "/c/" + id},
      {"appCache", "/home/ada/.cache/" + id, "/home/ada/.cache/" + id},
      {"desktop", "/home/ada/Desktop", "/home/ada/Schreibtisch"},
      {"document", "/home/ada/Documents", "/srv/docs"},
      {"download", "/home/ada/Downloads", "/home/ada/Downloads"},  // not $HOME: ignored
      {"audio", "/home/ada/Music", "/home/ada"},
      {"picture", "/home/ada/Pictures", "/home/ada/Pictures"},
      {"video", "/home/ada/Videos", "/home/ada/Videos"},
      {"temp", "/tmp", "/scratch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = base_directory(c.name, plain, id);
    auto b = base_directory(c.name, custom, id);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, c.plain);
    EXPECT_EQ(*b, c.custom);
  }

  // Names match exactly and are case-sensitive, so "Home" and "appdata" are unknown, as is the
  // empty name.
  for (std::string name : {"", "app", "appHome", "appdata", "Home", "appTemp", "resource"}) {
    auto r = base_directory(name, plain, id);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "unknown base directory `" + name + "`");
  }

  // Without a home directory only what does not hang off it resolves.
  DirEnv homeless{"", {{"XDG_CONFIG_HOME", "/c"}}, ""};
  EXPECT_EQ(*base_directory("appConfig", homeless, id), "/c/" + id);
  EXPECT_EQ(*base_directory("temp", homeless, id), "/tmp");
  for (std::string name : {"home", "appData", "desktop"}) {
    auto r = base_directory(name, homeless, id);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "cannot resolve the " + name + " directory: the home directory is not known");
  }
}

}  // namespace
}  // namespace fh::platform::paths
