// Creating, renaming, moving and deleting entries beneath registered folders,
// on real files in fresh temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/commands.h"
#include "library/file_ops.h"
#include "platform/base/unique_fd.h"
#include "tests/unit/support/child_role.h"
#include "tests/unit/support/fs_sandbox.h"
#include "tests/unit/support/watch_test_support.h"

namespace fh::library {
namespace {

using fh::testing::Kind;
using fh::testing::kind_of;
using fh::testing::make_dirs;
using fh::testing::make_link;
using fh::testing::read_file;
using fh::testing::run;
using fh::testing::TempDir;
using fh::testing::write_file;

FolderHandle handle(const std::string& root) { return {"6f1c2c4e-8a57-4b4e-9d43-0a8f7f3b2e11", root, "notes"}; }

// A folder with a file, a subfolder, and links of three kinds:
//   a.md ("A"), sub/b.md ("B"), dangling -> missing-target, dirlink -> sub,
//   filelink -> a.md
struct Tree {
  TempDir dir;
  FolderHandle folder;
  explicit Tree(const std::string& base = "/tmp") : dir(base), folder(handle(dir.path())) {
    write_file(dir / "a.md", "A");
    make_dirs(dir / "sub");
    write_file(dir / "sub/b.md", "B");
    make_link("missing-target", dir / "dangling");
    make_link("sub", dir / "dirlink");
    make_link("a.md", dir / "filelink");
  }
  std::string operator/(const std::string& rel) const { return dir / rel; }
  // Nothing of the fixture has changed.
  void expect_untouched() const {
    EXPECT_EQ(read_file(dir / "a.md"), "A");
    EXPECT_EQ(read_file(dir / "sub/b.md"), "B");
    EXPECT_EQ(kind_of(dir / "dangling"), Kind::link);
    EXPECT_EQ(kind_of(dir / "dirlink"), Kind::link);
    EXPECT_EQ(kind_of(dir / "filelink"), Kind::link);
    EXPECT_EQ(kind_of(dir / "missing-target"), Kind::missing);
  }
};

using Call = std::function<rt::Task<Reply>(const FolderHandle&)>;

struct ErrorCase {
  const char* what;
  Call call;
  std::string reply;
};

TEST(Entries, RefusalsAndErrorsLeaveTheFolderAsItWas) {
  const ErrorCase cases[] = {
      // fs_create_file
      {"create absolute", [](auto& f) { return fs_create_file(f, "/etc/hosts"); },
       "error: invalid path: absolute path not allowed: /etc/hosts"},
      {"create dot-dot", [](auto& f) { return fs_create_file(f, "a/../b"); },
       "error: invalid path: `..` not allowed in: a/../b"},
      {"create existing file", [](auto& f) { return fs_create_file(f, "a.md"); },
       "error: invalid path: already exists: a.md"},
      {"create existing folder", [](auto& f) { return fs_create_file(f, "sub"); },
       "error: invalid path: already exists: sub"},
      {"create over a link to a file", [](auto& f) { return fs_create_file(f, "filelink"); },
       "error: invalid path: already exists: filelink"},
      {"create empty path", [](auto& f) { return fs_create_file(f, ""); }, "error: invalid path: already exists: "},
      {"create dot", [](auto& f) { return fs_create_file(f, "./"); }, "error: invalid path: already exists: ./"},
      {"create below a file", [](auto& f) { return fs_create_file(f, "a.md/x.md"); },
       "error: io error: File exists (os error 17)"},
      {"create on a dangling link", [](auto& f) { return fs_create_file(f, "dangling"); },
       "error: invalid path: already exists: dangling"},
      // fs_create_folder
      {"folder where a file is", [](auto& f) { return fs_create_folder(f, "a.md"); },
       "error: io error: File exists (os error 17)"},
      {"folder below a file", [](auto& f) { return fs_create_folder(f, "a.md/x"); },
       "error: io error: Not a directory (os error 20)"},
      {"folder dot-dot", [](auto& f) { return fs_create_folder(f, ".."); },
       "error: invalid path: `..` not allowed in: .."},
      // fs_rename_file
      {"rename missing onto existing", [](auto& f) { return fs_rename_file(f, "nope.md", "a.md"); },
       "error: path not found: nope.md"},
      {"rename both refused", [](auto& f) { return fs_rename_file(f, "/abs", "x/../y"); },
       "error: invalid path: absolute path not allowed: /abs"},
      {"rename to refused", [](auto& f) { return fs_rename_file(f, "a.md", "x/../y"); },
       "error: invalid path: `..` not allowed in: x/../y"},
      {"rename onto itself", [](auto& f) { return fs_rename_file(f, "a.md", "a.md"); },
       "error: invalid path: destination exists: a.md"},
      {"rename onto a folder", [](auto& f) { return fs_rename_file(f, "a.md", "sub"); },
       "error: invalid path: destination exists: sub"},
      {"rename onto a link to a folder", [](auto& f) { return fs_rename_file(f, "a.md", "dirlink"); },
       "error: invalid path: destination exists: dirlink"},
      {"rename a dangling link", [](auto& f) { return fs_rename_file(f, "dangling", "x"); },
       "error: path not found: dangling"},
      {"rename below a file", [](auto& f) { return fs_rename_file(f, "sub/b.md", "a.md/b.md"); },
       "error: io error: File exists (os error 17)"},
      // fs_move_file (one folder on both sides)
      {"move missing", [](auto& f) { return fs_move_file(f, "nope.md", f, "a.md"); }, "error: path not found: nope.md"},
      {"move onto existing", [](auto& f) { return fs_move_file(f, "sub/b.md", f, "a.md"); },
       "error: invalid path: destination exists: a.md"},
      {"move from refused", [](auto& f) { return fs_move_file(f, "..", f, "/x"); },
       "error: invalid path: `..` not allowed in: .."},
      {"move to refused", [](auto& f) { return fs_move_file(f, "a.md", f, "/x"); },
       "error: invalid path: absolute path not allowed: /x"},
      // fs_delete_file
      {"delete missing", [](auto& f) { return fs_delete_file(f, "nope.md"); }, "error: path not found: nope.md"},
      {"delete dangling link", [](auto& f) { return fs_delete_file(f, "dangling"); },
       "error: path not found: dangling"},
      {"delete refused", [](auto& f) { return fs_delete_file(f, "sub/../a.md"); },
       "error: invalid path: `..` not allowed in: sub/../a.md"},
      {"delete a file as a folder", [](auto& f) { return fs_delete_file(f, "a.md/"); }, "error: path not found: a.md/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tree t;
    EXPECT_EQ(run(c.call(t.folder)), c.reply);
    t.expect_untouched();
  }
}

TEST(Entries, APathHoldingANulByteIsRefusedNotCut) {
  using namespace std::string_literals;
  const std::string nul_error = "error: io error: file name contained an unexpected NUL byte";
  Tree t;
  TempDir other;
  EXPECT_EQ(run(fs_create_file(t.folder, "new\0.md"s)), nul_error);
  EXPECT_EQ(run(fs_create_folder(t.folder, "dir\0x"s)), nul_error);
  EXPECT_EQ(run(fs_rename_file(t.folder, "a.md", "b\0.md"s)), nul_error);
  EXPECT_EQ(run(fs_move_file(t.folder, "a.md", handle(other.path()), "c\0.md"s)), nul_error);
  EXPECT_EQ(run(fs_delete_file(t.folder, "a.md\0"s)), "error: path not found: a.md\0"s);
  for (const char* cut : {"new", "dir", "b", "c"}) {
    EXPECT_EQ(kind_of(t / cut), Kind::missing) << cut;
    EXPECT_EQ(kind_of(other / cut), Kind::missing) << cut;
  }
  t.expect_untouched();
}

TEST(Entries, AHandleNamingAFileOrNothing) {
  Tree t;
  FolderHandle file = handle(t / "a.md");
  EXPECT_EQ(run(fs_create_file(file, "new.md")), "error: io error: File exists (os error 17)");
  EXPECT_EQ(run(fs_create_folder(file, "sub")), "error: io error: Not a directory (os error 20)");
  EXPECT_EQ(run(fs_rename_file(file, "x", "y")), "error: path not found: x");
  EXPECT_EQ(run(fs_move_file(file, "x", t.folder, "y")), "error: path not found: x");
  EXPECT_EQ(run(fs_move_file(t.folder, "sub/b.md", file, "y")), "error: io error: File exists (os error 17)");
  EXPECT_EQ(run(fs_delete_file(file, "x")), "error: path not found: x");
  t.expect_untouched();
  // A root that is missing is made by the commands that make parents.
  FolderHandle missing = handle(t / "gone/root");
  EXPECT_EQ(run(fs_delete_file(missing, "x")), "error: path not found: x");
  EXPECT_EQ(kind_of(t / "gone"), Kind::missing);
  EXPECT_EQ(run(fs_create_file(missing, "x.md")), "null");
  EXPECT_EQ(kind_of(t / "gone/root/x.md"), Kind::file);
}

TEST(Entries, PathsNamingTheFolderItselfAreRefusedByMoveRenameAndDelete) {
  for (std::string rel : {"", ".", "./", "./.", ".//."}) {
    SCOPED_TRACE("rel '" + rel + "'");
    const std::string refusal = "error: invalid path: refusing to operate on the folder root: " + rel;
    Tree t;
    FolderHandle other = handle((t / "sub"));
    EXPECT_EQ(run(fs_delete_file(t.folder, rel)), refusal);
    EXPECT_EQ(run(fs_rename_file(t.folder, rel, "moved")), refusal);
    EXPECT_EQ(run(fs_move_file(t.folder, rel, other, "moved")), refusal);
    // As a destination the folder is an entry that exists; a missing source
    // is reported first.
    EXPECT_EQ(run(fs_rename_file(t.folder, "a.md", rel)), "error: invalid path: destination exists: " + rel);
    EXPECT_EQ(run(fs_move_file(t.folder, "a.md", other, rel)), "error: invalid path: destination exists: " + rel);
    EXPECT_EQ(run(fs_rename_file(t.folder, "gone.md", rel)), "error: path not found: gone.md");
    EXPECT_EQ(run(fs_move_file(t.folder, "gone.md", other, rel)), "error: path not found: gone.md");
    t.expect_untouched();
    EXPECT_EQ(kind_of(t / "sub/moved"), Kind::missing);
    EXPECT_EQ(kind_of(t / "moved"), Kind::missing);
    // The two commands that cannot harm the folder answer as before.
    EXPECT_EQ(run(fs_create_file(t.folder, rel)), "error: invalid path: already exists: " + rel);
    EXPECT_EQ(run(fs_create_folder(t.folder, rel)), "null");
  }
}

TEST(Entries, CreateFileMakesMissingFoldersAndAnEmptyFile) {
  Tree t;
  EXPECT_EQ(run(fs_create_file(t.folder, "x/y/new.md")), "null");
  EXPECT_EQ(kind_of(t / "x/y"), Kind::directory);
  EXPECT_EQ(read_file(t / "x/y/new.md"), "");
  EXPECT_EQ(fh::testing::mode_of(t / "x/y/new.md"), 0666 & ~fh::testing::current_umask());
  EXPECT_EQ(fh::testing::mode_of(t / "x/y"), 0777 & ~fh::testing::current_umask());
  // Through a link to a folder, and with "\" as an ordinary character.
  EXPECT_EQ(run(fs_create_file(t.folder, "dirlink/c.md")), "null");
  EXPECT_EQ(kind_of(t / "sub/c.md"), Kind::file);
  EXPECT_EQ(run(fs_create_file(t.folder, "back\\slash.md")), "null");
  EXPECT_EQ(kind_of(t / "back\\slash.md"), Kind::file);
}

TEST(Entries, CreateFolderIsIdempotentAndMakesAncestors) {
  Tree t;
  EXPECT_EQ(run(fs_create_folder(t.folder, "p/q/r")), "null");
  EXPECT_EQ(run(fs_create_folder(t.folder, "p/q/r")), "null");
  EXPECT_EQ(kind_of(t / "p/q/r"), Kind::directory);
  EXPECT_EQ(run(fs_create_folder(t.folder, "./s//t/")), "null");
  EXPECT_EQ(kind_of(t / "s/t"), Kind::directory);
  // "." pieces and doubled "/" anywhere: the same folders as without them.
  for (const char* rel : {"x/.", "y/./", "a//b/./", "c/./d/.", "e/.//./f//"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(run(fs_create_folder(t.folder, rel)), "null");
    EXPECT_EQ(run(fs_create_folder(t.folder, rel)), "null");
  }
  for (const char* made : {"x", "y", "a/b", "c/d", "e/f"}) EXPECT_EQ(kind_of(t / made), Kind::directory) << made;
  EXPECT_EQ(run(fs_create_folder(t.folder, "a.md/.")), "error: io error: File exists (os error 17)");
  EXPECT_EQ(kind_of(t / "a.md"), Kind::file);
  EXPECT_EQ(run(fs_create_folder(t.folder, "dirlink")), "null");  // a link to a folder is a folder
  EXPECT_EQ(kind_of(t / "dirlink"), Kind::link);
  // A root that does not exist yet is created by an empty path.
  FolderHandle fresh = handle(t / "later/root");
  EXPECT_EQ(run(fs_create_folder(fresh, "")), "null");
  EXPECT_EQ(kind_of(t / "later/root"), Kind::directory);
}

TEST(Entries, RenameMovesFilesAndFoldersWithinTheFolder) {
  Tree t;
  EXPECT_EQ(run(fs_rename_file(t.folder, "a.md", "renamed.md")), "null");
  EXPECT_EQ(read_file(t / "renamed.md"), "A");
  EXPECT_EQ(kind_of(t / "a.md"), Kind::missing);

  // A link is renamed as a link.
  EXPECT_EQ(run(fs_rename_file(t.folder, "dirlink", "dirlink2")), "null");
  EXPECT_EQ(kind_of(t / "dirlink2"), Kind::link);

  // Two levels below the deepest existing folder; the folder takes its contents.
  EXPECT_EQ(run(fs_rename_file(t.folder, "sub", "sub2/n1/n2/moved")), "null");
  EXPECT_EQ(read_file(t / "sub2/n1/n2/moved/b.md"), "B");
  EXPECT_EQ(kind_of(t / "sub"), Kind::missing);
}

TEST(Entries, RenameOntoADanglingLinkReplacesTheLink) {
  Tree t;
  EXPECT_EQ(run(fs_rename_file(t.folder, "a.md", "dangling")), "null");
  EXPECT_EQ(kind_of(t / "dangling"), Kind::file);
  EXPECT_EQ(read_file(t / "dangling"), "A");
  EXPECT_EQ(kind_of(t / "missing-target"), Kind::missing);
  EXPECT_EQ(kind_of(t / "a.md"), Kind::missing);
}

TEST(Entries, RenameOfAFolderIntoItselfFailsAndKeepsTheCreatedParents) {
  Tree t;
  EXPECT_EQ(run(fs_rename_file(t.folder, "sub", "sub/inner/deeper")),
            "error: io error: Invalid argument (os error 22)");
  EXPECT_EQ(kind_of(t / "sub/inner"), Kind::directory);
  EXPECT_EQ(kind_of(t / "sub/inner/deeper"), Kind::missing);
  EXPECT_EQ(read_file(t / "sub/b.md"), "B");
}

TEST(Entries, MoveBetweenFoldersOnOneVolumeRenames) {
  Tree t;
  TempDir other;
  struct stat before;
  ASSERT_EQ(::stat((t / "a.md").c_str(), &before), 0);
  EXPECT_EQ(run(fs_move_file(t.folder, "a.md", handle(other.path()), "in/here.md")), "null");
  struct stat after;
  ASSERT_EQ(::stat((other / "in/here.md").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // renamed, not copied
  EXPECT_EQ(kind_of(t / "a.md"), Kind::missing);
  // A folder moves whole, and one folder on both sides acts as a rename.
  EXPECT_EQ(run(fs_move_file(t.folder, "sub", t.folder, "deep/sub")), "null");
  EXPECT_EQ(read_file(t / "deep/sub/b.md"), "B");
}

TEST(Entries, DeleteRemovesFilesFoldersAndLinksButNeverLinkTargets) {
  Tree t;
  TempDir outside;
  write_file(outside / "keep.md", "K");
  make_dirs(outside / "keepdir");
  write_file(outside / "keepdir/k.md", "K");
  // A subtree holding links to things outside it, a FIFO and a deep chain.
  make_dirs(t / "tree/a/b/c");
  write_file(t / "tree/a/b/c/leaf.md", "L");
  make_link(outside / "keep.md", t / "tree/a/filelink");
  make_link(outside / "keepdir", t / "tree/a/b/dirlink");
  make_link("nowhere", t / "tree/dangling");
  ASSERT_EQ(::mkfifo((t / "tree/a/fifo").c_str(), 0600), 0);
  std::string deep = t / "tree/deep";
  for (int i = 0; i < 200; ++i) deep += "/d";
  make_dirs(deep);

  EXPECT_EQ(run(fs_delete_file(t.folder, "tree")), "null");
  EXPECT_EQ(kind_of(t / "tree"), Kind::missing);
  EXPECT_EQ(read_file(outside / "keep.md"), "K");
  EXPECT_EQ(read_file(outside / "keepdir/k.md"), "K");

  // A link to a folder is removed as a link, with or without a final "/".
  EXPECT_EQ(run(fs_delete_file(t.folder, "dirlink")), "null");
  EXPECT_EQ(kind_of(t / "dirlink"), Kind::missing);
  EXPECT_EQ(read_file(t / "sub/b.md"), "B");
  make_link("sub", t / "dirlink");
  EXPECT_EQ(run(fs_delete_file(t.folder, "dirlink/")), "null");
  EXPECT_EQ(kind_of(t / "dirlink"), Kind::missing);
  EXPECT_EQ(read_file(t / "sub/b.md"), "B");

  // A link to a file is removed, its target kept; then files and folders.
  EXPECT_EQ(run(fs_delete_file(t.folder, "filelink")), "null");
  EXPECT_EQ(kind_of(t / "filelink"), Kind::missing);
  EXPECT_EQ(read_file(t / "a.md"), "A");
  EXPECT_EQ(run(fs_delete_file(t.folder, "a.md")), "null");
  EXPECT_EQ(kind_of(t / "a.md"), Kind::missing);
  EXPECT_EQ(run(fs_delete_file(t.folder, "./sub/.")), "null");
  EXPECT_EQ(kind_of(t / "sub"), Kind::missing);
  EXPECT_EQ(kind_of(t.dir.path()), Kind::directory);
}

TEST(Entries, DeleteOfAFolderDeeperThanTheDescriptorLimit) {
  Tree t;
  TempDir outside;
  write_file(outside / "keep.md", "K");
  // 400 levels under a limit of 128 descriptors, with names long enough that
  // the whole path is far beyond PATH_MAX; files on the way, and a link at
  // the bottom to a folder outside that must not be followed.
  make_dirs(t / "deep");
  {
    fh::UniqueFd at(::open((t / "deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
    for (int i = 0; i < 400; ++i) {
      ASSERT_EQ(::mkdirat(at.get(), "a-long-folder-name", 0755), 0) << i;
      if (i % 50 == 0) {
        fh::UniqueFd f(::openat(at.get(), "note.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(f);
      }
      at = fh::UniqueFd(::openat(at.get(), "a-long-folder-name", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ASSERT_TRUE(at) << i;
    }
    ASSERT_EQ(::symlinkat(outside.path().c_str(), at.get(), "outside"), 0);
  }
  EXPECT_EQ(run(fs_create_folder(t.folder, "warm-up")), "null");  // the runtime is up before counting
  const int before = fh::testing::fd_count();

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::string reply = run(fs_delete_file(t.folder, "deep"));
  ::setrlimit(RLIMIT_NOFILE, &old);

  EXPECT_EQ(reply, "null");
  EXPECT_EQ(kind_of(t / "deep"), Kind::missing);
  EXPECT_EQ(read_file(outside / "keep.md"), "K");
  EXPECT_EQ(fh::testing::fd_count(), before);
  t.expect_untouched();
}

// Entries that appear between a command's check and its act. The hook runs
// right before the act and creates the destination with data of its own.
class ConcurrentCreator : public ::testing::Test {
 protected:
  void SetUp() override { file_ops_hook_reset(); }
  void TearDown() override { file_ops_hook_reset(); }
  static void file_ops_hook_reset() { library::testing::set_before_place_hook({}); }
  static void create_before_act(const std::string& path) {
    library::testing::set_before_place_hook([path](const std::string& target) {
      if (target == path && kind_of(path) == Kind::missing) write_file(path, "precious");
    });
  }
};

TEST_F(ConcurrentCreator, CreateFileDoesNotEmptyAFileThatAppeared) {
  Tree t;
  create_before_act(t / "new.md");
  EXPECT_EQ(run(fs_create_file(t.folder, "new.md")), "error: invalid path: already exists: new.md");
  EXPECT_EQ(read_file(t / "new.md"), "precious");
}

TEST_F(ConcurrentCreator, RenameAndMoveDoNotReplaceAnEntryThatAppeared) {
  {
    Tree t;
    create_before_act(t / "dest.md");
    EXPECT_EQ(run(fs_rename_file(t.folder, "a.md", "dest.md")), "error: invalid path: destination exists: dest.md");
    EXPECT_EQ(read_file(t / "dest.md"), "precious");
    EXPECT_EQ(read_file(t / "a.md"), "A");
  }
  {
    Tree t;
    TempDir other;
    create_before_act(other / "dest.md");
    EXPECT_EQ(run(fs_move_file(t.folder, "a.md", handle(other.path()), "dest.md")),
              "error: invalid path: destination exists: dest.md");
    EXPECT_EQ(read_file(other / "dest.md"), "precious");
    EXPECT_EQ(read_file(t / "a.md"), "A");
  }
}

// `size` bytes of noise, the same for the same seed.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  std::mt19937 rng(seed);
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// The names in `dir` that begin with `prefix`.
std::vector<std::string> names_starting(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

// /dev/shm is a tmpfs and /tmp is not here: a rename between them fails with
// EXDEV, so a move between folders on them takes the copy fallback.
class CrossVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat a, b;
    if (::stat("/tmp", &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
      GTEST_SKIP() << "needs /tmp and a writable /dev/shm on different file systems";
  }
  void TearDown() override { library::testing::set_before_place_hook({}); }
};

TEST_F(CrossVolume, AFileIsCopiedWithItsPermissionBitsAndTheSourceRemoved) {
  Tree t;
  TempDir shm("/dev/shm");
  const std::string big = random_bytes(3 * 1024 * 1024 + 17, 7);
  write_file(t / "big.bin", big, 0640);
  write_file(t / "exec.sh", "#!/bin/sh\n", 04751);
  EXPECT_EQ(run(fs_move_file(t.folder, "big.bin", handle(shm.path()), "x/big.bin")), "null");
  EXPECT_EQ(read_file(shm / "x/big.bin"), big);
  EXPECT_EQ(fh::testing::mode_of(shm / "x/big.bin"), 0640u);
  EXPECT_EQ(kind_of(t / "big.bin"), Kind::missing);
  EXPECT_EQ(run(fs_move_file(t.folder, "exec.sh", handle(shm.path()), "exec.sh")), "null");
  EXPECT_EQ(fh::testing::mode_of(shm / "exec.sh"), 04751u);
  // The empty file too.
  write_file(t / "empty.md", "");
  EXPECT_EQ(run(fs_move_file(t.folder, "empty.md", handle(shm.path()), "empty.md")), "null");
  EXPECT_EQ(read_file(shm / "empty.md"), "");
}

TEST_F(CrossVolume, ALinkToAFileBecomesARegularFileAndTheLinkGoes) {
  Tree t;
  TempDir shm("/dev/shm");
  EXPECT_EQ(run(fs_move_file(t.folder, "filelink", handle(shm.path()), "copy.md")), "null");
  EXPECT_EQ(kind_of(shm / "copy.md"), Kind::file);
  EXPECT_EQ(read_file(shm / "copy.md"), "A");
  EXPECT_EQ(kind_of(t / "filelink"), Kind::missing);
  EXPECT_EQ(read_file(t / "a.md"), "A");
}

TEST_F(CrossVolume, NonRegularSourcesGiveTheFallbackMessageAndStay) {
  Tree t;
  TempDir shm("/dev/shm");
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  const std::string refusal =
      "error: io error: the source path is neither a regular file nor a symlink to a regular file";
  EXPECT_EQ(run(fs_move_file(t.folder, "sub", handle(shm.path()), "p/q/sub")), refusal);
  EXPECT_EQ(read_file(t / "sub/b.md"), "B");
  EXPECT_EQ(kind_of(shm / "p/q"), Kind::directory);  // parents made for the destination remain
  EXPECT_EQ(kind_of(shm / "p/q/sub"), Kind::missing);
  // A link to a folder likewise; a FIFO is refused, not waited on.
  EXPECT_EQ(run(fs_move_file(t.folder, "dirlink", handle(shm.path()), "dl")), refusal);
  EXPECT_EQ(kind_of(t / "dirlink"), Kind::link);
  EXPECT_EQ(run(fs_move_file(t.folder, "pipe", handle(shm.path()), "pipe")), refusal);
  EXPECT_EQ(kind_of(shm / "pipe"), Kind::missing);
}

TEST_F(CrossVolume, NamesUpToTheFileSystemsLimitAreCopiedUnderATemporaryNameThatFits) {
  Tree t;
  TempDir shm("/dev/shm");
  // With ".tmp." and a UUID these names pass 255 bytes, the limit of both
  // file systems: the temporary name of the copy must be cut to fit. The
  // last is 255 bytes, "a" and 127 two-byte characters.
  std::string accented = "a";
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";
  const std::string names[] = {std::string(212, 'n') + ".md", std::string(252, 'n') + ".md", accented};
  for (const std::string& name : names) {
    write_file(t / name, "body of " + name);
    EXPECT_EQ(run(fs_move_file(t.folder, name, handle(shm.path()), "in/" + name)), "null") << name.size();
    EXPECT_EQ(read_file(shm / ("in/" + name)), "body of " + name);
    EXPECT_EQ(kind_of(t / name), Kind::missing);
  }
  EXPECT_EQ(names_starting(shm / "in", "").size(), std::size(names));  // no temporary file left
}

TEST_F(CrossVolume, ADanglingLinkAtTheDestinationGivesWayToTheCopy) {
  Tree t;
  TempDir shm("/dev/shm");
  make_link("missing-target", shm / "dest.md");
  EXPECT_EQ(run(fs_move_file(t.folder, "a.md", handle(shm.path()), "dest.md")), "null");
  EXPECT_EQ(kind_of(shm / "dest.md"), Kind::file);
  EXPECT_EQ(read_file(shm / "dest.md"), "A");
  EXPECT_EQ(kind_of(shm / "missing-target"), Kind::missing);
}

TEST_F(CrossVolume, TheCopyDoesNotOverwriteAnEntryThatAppeared) {
  Tree t;
  TempDir shm("/dev/shm");
  library::testing::set_before_place_hook([&](const std::string& target) {
    if (target == shm / "dest.md" && kind_of(target) == Kind::missing) write_file(target, "precious");
  });
  EXPECT_EQ(run(fs_move_file(t.folder, "a.md", handle(shm.path()), "dest.md")),
            "error: invalid path: destination exists: dest.md");
  EXPECT_EQ(read_file(shm / "dest.md"), "precious");
  EXPECT_EQ(read_file(t / "a.md"), "A");
  EXPECT_EQ(names_starting(shm.path(), "dest.md.tmp."), std::vector<std::string>{}) << "the copy was left behind";
}

TEST_F(CrossVolume, AFailedCopyLeavesNoPartialFileAndKeepsTheSource) {
  Tree t;
  TempDir shm("/dev/shm");
  std::string data(1024 * 1024, 'x');
  write_file(t / "big.md", data);
  // Writes past 64 KiB fail with EFBIG while the limit holds.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string reply = run(fs_move_file(t.folder, "big.md", handle(shm.path()), "big.md"));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(reply, "error: io error: File too large (os error 27)");
  EXPECT_EQ(kind_of(shm / "big.md"), Kind::missing);
  EXPECT_EQ(read_file(t / "big.md"), data);
  EXPECT_TRUE(std::filesystem::is_empty(shm.path())) << "the temporary copy was left behind";
}

// The mover child: started by the kill test below with two folders on two
// volumes and a marker path, it moves doc.bin from one to the other and back
// until it is killed. After its first move it creates the marker, so the test
// knows the moves are under way.
FH_CHILD_ROLE(cross_volume_mover) {
  const std::string a = args.at(0), b = args.at(1), marker = args.at(2);
  bool told = false;
  for (;;) {
    const bool in_a = kind_of(a + "/doc.bin") == Kind::file;
    const std::string from = in_a ? a : b, to = in_a ? b : a;
    if (run(fs_move_file(handle(from), "doc.bin", handle(to), "doc.bin")) != "null") std::_Exit(3);
    if (!told) told = static_cast<bool>(fh::UniqueFd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
  }
}

// A move across volumes killed at any point: the destination name never
// holds a partial file, the source is never lost, and a retry can follow.
TEST_F(CrossVolume, AMoverKilledAtAnyPointNeverLeavesAPartialFile) {
  TempDir a;
  TempDir b("/dev/shm");
  TempDir signals;
  const std::string content = random_bytes(4 * 1024 * 1024 + 3, 11);
  write_file(a / "doc.bin", content);
  const std::string marker = signals / "moving";

  std::srand(static_cast<unsigned>(::getpid()));
  // Kills that left a temporary copy: the copy was under way. Only a few
  // kills land there (most of a move is checks, flushes and removal), so
  // the rounds go on until a few have, or a cap is reached.
  int mid_copy = 0;
  constexpr int kMinRounds = 25, kMaxRounds = 200, kMidCopyWanted = 3;
  for (int round = 0; round < kMinRounds || (mid_copy < kMidCopyWanted && round < kMaxRounds); ++round) {
    ::unlink(marker.c_str());
    auto mover =
        fh::testing::start_child(fh::testing::child_role_argv("cross_volume_mover", {a.path(), b.path(), marker}));
    // Once the first move is done (a busy machine may take a while to start
    // the child), kill it somewhere within its next few moves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (kind_of(marker) == Kind::missing && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool moving = kind_of(marker) != Kind::missing;
    if (moving) std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 100000));
    const int status = mover.kill_and_wait(SIGKILL);
    ASSERT_TRUE(moving && WIFSIGNALED(status))
        << "round " << round << ": the mover ended on its own, status " << status;

    int whole = 0;
    for (const TempDir* dir : {&a, &b}) {
      const std::string doc = *dir / "doc.bin";
      if (kind_of(doc) == Kind::missing) continue;
      ASSERT_EQ(kind_of(doc), Kind::file) << "round " << round << ": " << doc;
      ASSERT_TRUE(read_file(doc) == content) << "round " << round << ": a partial or torn file at " << doc;
      ++whole;
    }
    ASSERT_GE(whole, 1) << "round " << round << ": the file is gone from both places";
    // Killed between placing the copy and removing the source: both are
    // whole; keep one for the next round. A temporary copy is what a kill
    // mid-copy leaves; it goes too.
    if (whole == 2) {
      ASSERT_EQ(::unlink((b / "doc.bin").c_str()), 0);
    }
    for (const TempDir* dir : {&a, &b}) {
      for (const auto& name : names_starting(dir->path(), "doc.bin.tmp.")) {
        ++mid_copy;
        ASSERT_EQ(::unlink((*dir / name).c_str()), 0);
      }
    }
  }
  // The kills did land inside copies, where a partial file could have been left.
  EXPECT_GT(mid_copy, 0);
}

}  // namespace
}  // namespace fh::library
