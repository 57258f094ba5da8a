// Reading, atomic writing and hashing, on real files in fresh folders.
#include "library/storage.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "library/codec.h"
#include "library/commands.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf8.h"
#include "support/storage_testing.h"
#include "tests/unit/support/child_role.h"

namespace fh::library {
namespace {

namespace json = boost::json;
using testing::dir_names;
using testing::put_file;
using testing::run_command;
using testing::slurp;
using testing::TempDir;

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

FolderHandle folder_at(const std::string& path) {
  return FolderHandle{"6f1c0000-0000-4000-8000-000000000000", path, "f"};
}

// The reply's JSON string, or the failure text prefixed with "error: ".
std::string text_of(const Reply& reply) {
  if (!reply) return "error: " + reply.error();
  if (!reply->is_string()) return "not a string";
  return std::string(reply->get_string());
}

std::string write(const std::string& root, std::string rel, std::string content) {
  return text_of(run_command(fs_write_file(folder_at(root), std::move(rel), std::move(content))));
}
std::string read(const std::string& root, std::string rel) {
  return text_of(run_command(fs_read_file(folder_at(root), std::move(rel))));
}
std::string hash(std::string folder_path, std::string rel_path) {
  return text_of(run_command(fs_compute_hash(std::move(folder_path), std::move(rel_path))));
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// ---- the temporary file ----

TEST(TempFileName, ExtensionRule) {
  struct Case {
    const char* name;
    const char* temp;
  } cases[] = {
      {"notes.md", "notes.md.tmp.U"},
      {"a.tar.gz", "a.tar.gz.tmp.U"},
      {"README", "README..tmp.U"},
      {"memo.", "memo..tmp.U"},
      {".gitignore", ".gitignore..tmp.U"},
      {".a.b", ".a.b.tmp.U"},
      {"...", "....tmp.U"},
      {"x", "x..tmp.U"},
      {"caf\xC3\xA9.md", "caf\xC3\xA9.md.tmp.U"},
  };
  for (const auto& c : cases) EXPECT_EQ(temp_file_name(c.name, "U"), c.temp) << c.name;
}

// A name of `n` two-byte characters (é), after `lead`.
std::string accented(std::size_t n, std::string lead = "") {
  for (std::size_t i = 0; i < n; ++i) lead += "\xC3\xA9";
  return lead;
}

TEST(TempFileName, CutToTheFileSystemsLimitOnlyWhenItWouldPassIt) {
  const std::string uuid = "0f8e29b5-3c1d-4b7a-9e2f-5a6b7c8d9e0f";
  const std::string tail = ".tmp." + uuid;
  struct Case {
    std::string name;
    std::size_t kept;  // bytes of the standard name kept before ".tmp."
  } cases[] = {
      {"notes.md", 8},                       // fits: the standard name
      {std::string(211, 'n') + ".md", 214},  // 214 bytes: the longest that fits whole
      {std::string(212, 'n') + ".md", 214},  // 215 bytes: cut by one
      {std::string(252, 'n') + ".md", 214},  // 255 bytes, the longest name
      {std::string(255, 'n'), 214},          // no extension: the "." added is cut too
      {accented(107), 214},                  // 214 bytes of two-byte characters, and the "." cut
      {accented(127), 214},                  // 254 bytes: cut after a whole character
      {accented(127, "a"), 213},             // a cut inside a character goes back to its start
      {accented(129), 214},                  // 129 two-byte characters
      {accented(106, "x") + "\xE2\x82\xAC" + std::string(50, 'z'), 213},       // inside a three-byte character
      {accented(105, "xx") + "\xF0\x9F\x8C\xB1" + std::string(50, 'z'), 212},  // inside a four-byte one
  };
  for (const auto& c : cases) {
    const std::string standard = temp_file_name(c.name, uuid);
    const std::string cut = temp_file_name(c.name, uuid, 255);
    EXPECT_EQ(cut, standard.substr(0, c.kept) + tail) << c.name;
    EXPECT_LE(cut.size(), 255u) << c.name;
    EXPECT_TRUE(platform::is_valid_utf8(cut)) << c.name;
  }
  // A limit that cannot even hold the marker and the UUID keeps just those.
  EXPECT_EQ(temp_file_name("notes.md", uuid, 20), tail);
}

// Watches `dir` while `action` runs and gives the names created, moved from
// and moved to, in order, each with a one-letter tag (C, F, T).
std::vector<std::string> entries_touched(const std::string& dir, const std::function<void()>& action) {
  fh::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_GE(::inotify_add_watch(fd.get(), dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  action();
  std::vector<std::string> out;
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      std::string tag = (ev->mask & IN_CREATE) ? "C " : (ev->mask & IN_MOVED_FROM) ? "F " : "T ";
      out.push_back(tag + (ev->len ? ev->name : ""));
      p += sizeof(inotify_event) + ev->len;
    }
  }
  return out;
}

TEST(WriteFile, GoesThroughATemporaryFileBesideTheTargetAndOneRename) {
  TempDir dir;
  for (const char* name : {"README", "notes.md", ".gitignore", "memo.", "a.tar.gz"}) {
    std::string expected_temp = temp_file_name(name, "");
    auto seen = entries_touched(dir.path(), [&] { EXPECT_EQ(write(dir.path(), name, "x"), sha256_hex("x")); });
    ASSERT_EQ(seen.size(), 3u) << name;
    ASSERT_EQ(seen[0].rfind("C " + expected_temp, 0), 0u) << seen[0];
    EXPECT_TRUE(std::regex_match(seen[0].substr(2 + expected_temp.size()), kUuid)) << seen[0];
    EXPECT_EQ(seen[1], "F " + seen[0].substr(2));
    EXPECT_EQ(seen[2], std::string("T ") + name);
  }
  EXPECT_EQ(dir_names(dir.path()), (std::vector<std::string>{".gitignore", "README", "a.tar.gz", "memo.", "notes.md"}));
}

TEST(WriteFile, NamesUpToTheLimitSaveThroughACutTemporaryName) {
  TempDir dir;
  // The longest names the file system takes: a 255-byte name was made by
  // another program and is saved over; the others are new.
  const std::string names[] = {std::string(212, 'n') + ".md", std::string(252, 'n') + ".md", accented(127),
                               accented(127, "a")};
  put_file(dir / names[1], "made elsewhere");
  for (const std::string& name : names) {
    std::vector<std::string> seen;
    seen = entries_touched(dir.path(),
                           [&] { EXPECT_EQ(write(dir.path(), name, "new " + name), sha256_hex("new " + name)); });
    EXPECT_EQ(read(dir.path(), name), "new " + name) << name.size();
    ASSERT_EQ(seen.size(), 3u) << name.size();
    const std::string temp = seen[0].substr(2);
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(temp.rfind(temp_file_name(name, "").substr(0, 200), 0), 0u) << temp;  // beside the target, named after it
    EXPECT_EQ(seen[2], "T " + name);
  }
  EXPECT_EQ(dir_names(dir.path()).size(), std::size(names));  // no temporary file left
}

// ---- writing ----

TEST(WriteFile, CreatesMissingFoldersAndAnswersTheContentHash) {
  TempDir dir;
  const std::string content = "# Caf\xC3\xA9\r\nno final newline";
  EXPECT_EQ(write(dir.path(), "new/dir/a.md", content), sha256_hex(content));
  EXPECT_EQ(slurp(dir / "new/dir/a.md"), content);
  EXPECT_EQ(testing::sha256sum_of_file(dir / "new/dir/a.md"), sha256_hex(content));
  EXPECT_EQ(dir_names(dir / "new/dir"), std::vector<std::string>{"a.md"});

  // The folder's own directory is made again when it has gone.
  EXPECT_EQ(write(dir / "gone/root", "b.md", "b"), sha256_hex("b"));
  EXPECT_EQ(slurp(dir / "gone/root/b.md"), "b");

  // Segments are used as written.
  EXPECT_EQ(write(dir.path(), "./x//y/./c.md", "c"), sha256_hex("c"));
  EXPECT_EQ(slurp(dir / "x/y/c.md"), "c");
}

TEST(WriteFile, NewFilesAndFoldersTakeTheDefaultModes) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  put_file(dir / "private.md", "old");
  ASSERT_EQ(::chmod((dir / "private.md").c_str(), 0600), 0);
  EXPECT_EQ(write(dir.path(), "private.md", "new"), sha256_hex("new"));
  EXPECT_EQ(write(dir.path(), "sub/a.md", "a"), sha256_hex("a"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "private.md") & 07777, 0644u);  // the former mode is not carried over
  EXPECT_EQ(mode_of(dir / "sub") & 07777, 0755u);
  EXPECT_EQ(mode_of(dir / "sub/a.md") & 07777, 0644u);
}

TEST(WriteFile, ReplacesALinkAtTheTargetNotTheFileItPointsTo) {
  TempDir dir;
  put_file(dir / "real.md", "real");
  ASSERT_EQ(::symlink("real.md", (dir / "link.md").c_str()), 0);
  EXPECT_EQ(write(dir.path(), "link.md", "new"), sha256_hex("new"));
  EXPECT_TRUE(S_ISREG(mode_of(dir / "link.md")));
  EXPECT_EQ(slurp(dir / "link.md"), "new");
  EXPECT_EQ(slurp(dir / "real.md"), "real");
}

TEST(WriteFile, EmptyContentGivesAnEmptyFileAndTheHashOfNothing) {
  TempDir dir;
  put_file(dir / "a.md", "before");
  EXPECT_EQ(write(dir.path(), "a.md", ""), kEmptySha256);
  EXPECT_EQ(slurp(dir / "a.md"), "");
  EXPECT_EQ(hash(dir.path(), "a.md"), kEmptySha256);
}

TEST(WriteFile, APathNamingADirectoryIsRefusedBeforeAnythingIsCreated) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "root").c_str(), 0755), 0);
  for (const char* rel : {"", ".", "./", "./.", "new/", "new/.", "new/sub/", "a.md/", ".//."}) {
    EXPECT_EQ(write(dir / "root", rel, "x"),
              std::string("error: invalid path: path names a directory, not a file: ") + rel);
    EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"root"}) << rel;
    EXPECT_TRUE(dir_names(dir / "root").empty()) << rel;
  }
  // The path-safety checks still come first.
  EXPECT_EQ(write(dir / "root", "/abs/", "x"), "error: invalid path: absolute path not allowed: /abs/");
  EXPECT_EQ(write(dir / "root", "../", "x"), "error: invalid path: `..` not allowed in: ../");
}

TEST(WriteFile, WritingOntoADirectoryFailsAtTheRenameAndLeavesNothingBehind) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  put_file(dir / "sub/inside.md", "keep");
  EXPECT_EQ(write(dir.path(), "sub", "x"), "error: io error: Is a directory (os error 21)");
  EXPECT_TRUE(S_ISDIR(mode_of(dir / "sub")));
  EXPECT_EQ(slurp(dir / "sub/inside.md"), "keep");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"sub"});  // no temporary file left
}

TEST(WriteFile, FailuresAreIoErrorsWithTheSystemsText) {
  TempDir dir;
  put_file(dir / "file", "f");
  // A parent that is a file cannot become a folder; below it, nothing can be made.
  EXPECT_EQ(write(dir.path(), "file/a.md", "x"), "error: io error: File exists (os error 17)");
  EXPECT_EQ(write(dir / "file", "a.md", "x"), "error: io error: File exists (os error 17)");
  EXPECT_EQ(write(dir.path(), "file/deeper/a.md", "x"), "error: io error: Not a directory (os error 20)");
  EXPECT_EQ(slurp(dir / "file"), "f");
  // A NUL byte never reaches the system as a shorter path.
  EXPECT_EQ(write(dir.path(), std::string("a\0b.md", 6), "x"),
            "error: io error: file name contained an unexpected NUL byte");
  EXPECT_EQ(write(dir.path(), std::string("n\0/a.md", 7), "x"),
            "error: io error: file name contained an unexpected NUL byte");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"file"});
  if (::geteuid() != 0) {  // root may write anywhere
    ASSERT_EQ(::mkdir((dir / "ro").c_str(), 0555), 0);
    EXPECT_EQ(write(dir / "ro", "a.md", "x"), "error: io error: Permission denied (os error 13)");
  }
}

TEST(WriteFile, FiftyConcurrentWritesLeaveOneWholeContent) {
  TempDir dir;
  constexpr int kWriters = 50;
  std::vector<std::string> contents;
  for (int i = 0; i < kWriters; ++i)
    contents.push_back("writer " + std::to_string(i) + "\n" +
                       std::string(1000 + 3001 * i, static_cast<char>('a' + i % 26)));
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < kWriters; ++i)
    replies.push_back(boost::asio::co_spawn(rt::workers(), fs_write_file(folder_at(dir.path()), "doc.md", contents[i]),
                                            boost::asio::use_future));
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(text_of(replies[i].get()), sha256_hex(contents[i])) << i;

  auto final_content = slurp(dir / "doc.md");
  ASSERT_TRUE(final_content);
  EXPECT_NE(std::find(contents.begin(), contents.end(), *final_content), contents.end())
      << "the target holds none of the written contents whole";
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"doc.md"});
}

// ---- flushing to stable storage ----

// Runs `fn` on a thread of its own on which the system call `nr` fails with
// `err`; other threads are not affected. False when the filter cannot be set.
#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

bool with_failing_syscall(long nr, int err, const std::function<void()>& fn) {
  bool installed = false;
  std::thread worker([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    // Both settings belong to this thread only, which ends right after.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return;
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) return;
    installed = true;
    fn();
  });
  worker.join();
  return installed;
}

TEST(WriteFile, AFailedFlushOfTheNewContentLeavesTheTargetAsItWas) {
  TempDir dir;
  put_file(dir / "doc.md", "old content");
  StorageResult<void> result;
  ASSERT_TRUE(with_failing_syscall(SYS_fdatasync, EIO, [&] { result = write_file_atomically(dir / "doc.md", "new"); }))
      << "cannot install a system-call filter here";
  ASSERT_FALSE(result) << "the content was never flushed to stable storage";
  EXPECT_EQ(storage_error_to_string(result.error()), "io error: Input/output error (os error 5)");
  EXPECT_EQ(slurp(dir / "doc.md"), "old content");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"doc.md"});
}

TEST(WriteFile, AFailedFlushOfTheDirectoryAfterTheRenameIsReported) {
  TempDir dir;
  put_file(dir / "doc.md", "old content");
  StorageResult<void> result;
  ASSERT_TRUE(with_failing_syscall(SYS_fsync, EIO, [&] { result = write_file_atomically(dir / "doc.md", "new"); }));
  ASSERT_FALSE(result) << "the rename was never flushed to stable storage";
  EXPECT_EQ(storage_error_to_string(result.error()), "io error: Input/output error (os error 5)");
  EXPECT_EQ(dir_names(dir.path()), std::vector<std::string>{"doc.md"});
}

// ---- a writer killed at random points ----

// Version k of the document: a header naming k, then a body whose length and
// bytes depend on k, so that a torn or mixed file cannot pass for a version.
std::string version(unsigned k) {
  std::string out = "version " + std::to_string(k) + "\n";
  const std::size_t body = 2000 + (k * 7919u) % 300000u;
  out.reserve(out.size() + body);
  for (std::size_t i = 0; i < body; ++i) out.push_back(static_cast<char>('!' + (i * 31 + k) % 90));
  return out;
}

// True when `content` is exactly one version.
bool is_a_version(const std::string& content) {
  if (content.rfind("version ", 0) != 0) return false;
  const auto eol = content.find('\n');
  if (eol == std::string::npos) return false;
  unsigned k = 0;
  try {
    k = static_cast<unsigned>(std::stoul(content.substr(8, eol - 8)));
  } catch (...) {
    return false;
  }
  return content == version(k);
}

// The writer child: started by the crash test below with the folder and the
// first version's number, it writes versions of doc.md there until it is killed.
FH_CHILD_ROLE(crash_writer) {
  const std::string target_dir = args.at(0);
  for (unsigned k = static_cast<unsigned>(std::stoul(args.at(1)));; ++k) {
    auto reply = run_command(fs_write_file(folder_at(target_dir), "doc.md", version(k)));
    if (!reply) std::_Exit(3);
  }
}

TEST(WriteFileCrash, AWriterKilledAtAnyPointLeavesAWholeVersion) {
  TempDir dir;
  put_file(dir / "doc.md", version(0));

  std::srand(static_cast<unsigned>(::getpid()));
  std::set<std::string> seen_versions;
  std::string last = version(0);
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    auto writer = testing::start_child(
        testing::child_role_argv("crash_writer", {dir.path(), std::to_string(1 + round * 100000)}));
    // Once it has written a version of its own (a busy machine may take a
    // while to start it), kill it somewhere within its next few writes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slurp(dir / "doc.md").value_or(last) == last && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 40000));
    const int status = writer.kill_and_wait(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with status " << status;

    auto content = slurp(dir / "doc.md");
    ASSERT_TRUE(content) << "round " << round << ": the target is missing";
    ASSERT_FALSE(content->empty()) << "round " << round << ": the target is empty";
    ASSERT_TRUE(is_a_version(*content)) << "round " << round << ": the target is torn or mixed";
    seen_versions.insert(content->substr(0, content->find('\n')));
    last = *content;
  }
  // Every child did write: each round left a version of its own.
  EXPECT_EQ(seen_versions.size(), static_cast<std::size_t>(kRounds));
}

// ---- reading ----

TEST(ReadFile, AnswersValidUtf8AsWrittenAndRefusesAnythingElse) {
  TempDir dir;
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii\n", true},
      {"\xEF\xBB\xBF# with BOM", true},                     // the byte-order mark stays part of the text
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", true},  // 2-, 3- and 4-byte forms
      {"\xF4\x8F\xBF\xBF", true},                           // U+10FFFF
      {"\xEE\x80\x80", true},                               // U+E000, just past the surrogates
      {std::string("nul\0inside", 10), true},
      {std::string(100, 'a') + "\xC3\xA9" + std::string(100, 'b'), true},
      {"\xE9", false},  // Latin-1 é
      {"ok then \xE9", false},
      {"\x80", false},              // stray continuation byte
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x80\x80\xAF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xE2\x82", false},   // truncated at the end
      {"\xE2\x82x", false},  // truncated in the middle
      {std::string(40, 'a') + "\xF0\x9F\x98", false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    put_file(dir / "f.md", c.bytes);
    auto reply = run_command(fs_read_file(folder_at(dir.path()), "./f.md"));
    if (c.valid) {
      ASSERT_TRUE(reply) << "case " << i << ": " << reply.error();
      EXPECT_EQ(std::string(reply->get_string()), c.bytes) << "case " << i;
    } else {
      ASSERT_FALSE(reply) << "case " << i;
      EXPECT_EQ(reply.error(), "file is not utf-8: ./f.md") << "case " << i;  // the path as the page sent it
    }
  }
}

TEST(ReadFile, Failures) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  EXPECT_EQ(read(dir.path(), "missing.md"), "error: io error: No such file or directory (os error 2)");
  EXPECT_EQ(read(dir.path(), "sub"), "error: io error: Is a directory (os error 21)");
  EXPECT_EQ(read(dir.path(), ""), "error: io error: Is a directory (os error 21)");
  EXPECT_EQ(read(dir.path(), "/etc/hostname"), "error: invalid path: absolute path not allowed: /etc/hostname");
  EXPECT_EQ(read(dir.path(), "sub/../../x"), "error: invalid path: `..` not allowed in: sub/../../x");
  put_file(dir / "a", "a");
  EXPECT_EQ(read(dir.path(), std::string("a\0.md", 5)), "error: io error: file name contained an unexpected NUL byte");
}

TEST(ReadFile, ALargeFileComesBackWhole) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < (3u << 20); ++i) big += "Line " + std::to_string(i) + " \xE2\x80\x94 caf\xC3\xA9\n";
  put_file(dir / "big.md", big);
  EXPECT_EQ(read(dir.path(), "big.md"), big);
}

// Entries of every kind but a regular file, named for the commands that
// check extensions: <name>.md and <name>.docx of each.
struct OddEntries {
  TempDir dir;
  std::vector<fh::UniqueFd> sockets;  // listening while the entries are read
  OddEntries() {
    for (const char* ext : {".md", ".docx"}) {
      EXPECT_EQ(::mkfifo((dir / ("fifo" + std::string(ext))).c_str(), 0600), 0);
      EXPECT_EQ(::mkdir((dir / ("dir" + std::string(ext))).c_str(), 0755), 0);
      EXPECT_EQ(::symlink("/dev/null", (dir / ("device" + std::string(ext))).c_str()), 0);
    }
    for (const char* ext : {".md", ".docx"}) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::string path = dir / ("socket" + std::string(ext));
      EXPECT_LT(path.size(), sizeof addr.sun_path);
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      fh::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      EXPECT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
      EXPECT_EQ(::listen(s.get(), 1), 0);
      sockets.push_back(std::move(s));
    }
  }
};

TEST(WholeFileReads, AnythingButARegularFileIsRefusedAtOnce) {
  OddEntries odd;
  const std::string not_regular = "error: io error: not a regular file";
  const std::string is_dir = "error: io error: Is a directory (os error 21)";
  struct Case {
    const char* entry;
    std::string reply;
  } cases[] = {{"fifo", not_regular}, {"socket", not_regular}, {"device", not_regular}, {"dir", is_dir}};
  const std::string root = odd.dir.path();
  for (const auto& c : cases) {
    const std::string md = std::string(c.entry) + ".md";
    const std::string docx = std::string(c.entry) + ".docx";
    // Each on its own thread with a deadline, so that a read that waits fails the test instead of hanging it.
    auto within = [&](std::function<std::string()> fn) {
      auto answer = std::async(std::launch::async, std::move(fn));
      if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << c.entry << ": no answer within 10 s";
        std::_Exit(1);  // the waiting thread cannot be stopped
      }
      return answer.get();
    };
    EXPECT_EQ(within([&] { return read(root, md); }), c.reply) << c.entry;
    EXPECT_EQ(within([&] { return hash(root, md); }), c.reply) << c.entry;
    EXPECT_EQ(within([&] { return text_of(run_command(fs_read_file_abs(root + "/" + md))); }), c.reply) << c.entry;
    EXPECT_EQ(within([&] { return text_of(run_command(fs_read_binary_abs(root + "/" + docx))); }), c.reply) << c.entry;
  }
}

// Runs `fn` while another program makes the file at `path` longer by 1 MiB
// every millisecond (sparse: reading the new part is slower than that).
template <class Fn>
auto while_growing(const std::string& path, Fn fn) {
  std::atomic<bool> stop{false};
  std::thread grower([&] {
    fh::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat st {};
    ::fstat(fd.get(), &st);
    for (off_t size = st.st_size; !stop && size < (off_t{8} << 30);) {
      size += 1 << 20;
      if (::ftruncate(fd.get(), size) != 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto result = fn();
  stop = true;
  grower.join();
  return result;
}

TEST(WholeFileReads, AGrowingFileIsReadUpToItsSizeAtTheStart) {
  TempDir dir;
  const std::string start(4 << 20, 'x');
  const std::string path = dir / "log.md";
  put_file(path, start);
  auto read_result = while_growing(path, [&] { return read_file_for_reply(path); });
  ASSERT_TRUE(read_result) << storage_error_to_string(read_result.error());
  const std::string_view got(read_result->data(), read_result->size());
  EXPECT_GE(got.size(), start.size());
  EXPECT_EQ(got.substr(0, start.size()), start);
  EXPECT_EQ(got.find_first_not_of('\0', start.size()), std::string_view::npos);

  // The hash likewise covers what was there when it began.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(start.size())), 0);
  auto hash_result = while_growing(path, [&] { return hash_file(path); });
  ASSERT_TRUE(hash_result);
  Sha256 expected;
  expected.update(start.data(), start.size());
  const std::string zeros(1 << 20, '\0');
  bool matched = expected.hex_digest() == *hash_result;
  for (int mib = 1; !matched && mib <= 64; ++mib) {  // the file grows in whole MiB
    Sha256 h;
    h.update(start.data(), start.size());
    for (int i = 0; i < mib; ++i) h.update(zeros.data(), zeros.size());
    matched = h.hex_digest() == *hash_result;
  }
  EXPECT_TRUE(matched) << "the hash is not that of the file at any size it had";
}

TEST(WholeFileReads, AFileTooLargeForAReplyIsRefusedBeforeAnyByteIsRead) {
  TempDir dir;
  // 2.5 GB, sparse: reading it would take seconds and gigabytes.
  for (const char* name : {"huge.md", "huge.docx"}) {
    put_file(dir / name, "");
    ASSERT_EQ(::truncate((dir / name).c_str(), 2'500'000'000), 0);
  }
  const std::string refusal = "error: io error: file is too large to read into memory: ";
  EXPECT_EQ(read(dir.path(), "huge.md"), refusal + dir / "huge.md");
  EXPECT_EQ(text_of(run_command(fs_read_file_abs(dir / "huge.md"))), refusal + dir / "huge.md");
  EXPECT_EQ(text_of(run_command(fs_read_binary_abs(dir / "huge.docx"))), refusal + dir / "huge.docx");
  // fs_read_binary_abs answers base64, a third longer: its limit is lower.
  const off_t binary_max = static_cast<off_t>(json::string::max_size() / 4 * 3);
  ASSERT_EQ(::truncate((dir / "huge.docx").c_str(), binary_max + 1), 0);
  EXPECT_EQ(text_of(run_command(fs_read_binary_abs(dir / "huge.docx"))), refusal + dir / "huge.docx");

  // The limit itself: a file of exactly max_bytes is read, one more byte is not.
  put_file(dir / "ten", "0123456789");
  auto at_limit = read_file_for_reply(dir / "ten", 10);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(std::string_view(at_limit->data(), at_limit->size()), "0123456789");
  auto past = read_file_for_reply(dir / "ten", 9);
  ASSERT_FALSE(past);
  EXPECT_EQ(storage_error_to_string(past.error()), "io error: file is too large to read into memory: " + dir / "ten");
}

TEST(WholeFileReads, AFileReportingNoSizeIsReadToItsEnd) {
  // procfs reports the size 0 for files that have content.
  auto status = read_file_for_reply("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(std::string_view(status->data(), status->size()).find("VmRSS"), std::string_view::npos);
  auto past = read_file_for_reply("/proc/self/status", 16);
  ASSERT_FALSE(past);
  EXPECT_EQ(storage_error_to_string(past.error()),
            "io error: file is too large to read into memory: /proc/self/status");
}

// ---- hashing ----

TEST(ComputeHash, MatchesTheCoreutilsPeerAcrossChunkBoundaries) {
  TempDir dir;
  const std::size_t sizes[] = {0, 1, kHashChunk - 1, kHashChunk, kHashChunk + 1, 3 * kHashChunk + 17};
  for (std::size_t size : sizes) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    put_file(dir / "f.bin", bytes);
    EXPECT_EQ(hash(dir.path(), "f.bin"), testing::sha256sum_of_file(dir / "f.bin")) << size;
  }
  put_file(dir / "e", "");
  EXPECT_EQ(hash(dir.path(), "e"), kEmptySha256);
}

TEST(ComputeHash, WriteThenHashGiveTheSameDigitsAndTheContentReadsBack) {
  TempDir dir;
  const std::string content = "# Notes\n\n- one\n- two \xF0\x9F\x8C\xB1\n";
  const std::string written = write(dir.path(), "notes/today.md", content);
  ASSERT_EQ(written.size(), 64u) << written;
  EXPECT_EQ(hash(dir.path(), "notes/today.md"), written);
  EXPECT_EQ(hash(dir.path() + "/", "notes/today.md"), written);
  EXPECT_EQ(read(dir.path(), "notes/today.md"), content);
}

TEST(ComputeHash, PlainJoinWithNoChecks) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "b").c_str(), 0755), 0);
  put_file(dir / "b/c", "bc");
  put_file(dir / "x", "x");
  // An absolute relPath replaces folderPath: /a + /b/c hashes /b/c.
  EXPECT_EQ(hash(dir / "a", dir / "b/c"), sha256_hex("bc"));
  EXPECT_EQ(hash("/does/not/exist", dir / "b/c"), sha256_hex("bc"));
  // ".." is allowed: /a + ../x hashes /a/../x.
  EXPECT_EQ(hash(dir / "a", "../x"), sha256_hex("x"));
  EXPECT_EQ(hash(dir / "a/", "../b/c"), sha256_hex("bc"));
}

TEST(ComputeHash, Failures) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  EXPECT_EQ(hash(dir.path(), "missing"), "error: io error: No such file or directory (os error 2)");
  EXPECT_EQ(hash(dir.path(), "sub"), "error: io error: Is a directory (os error 21)");
  EXPECT_EQ(hash(dir.path(), std::string("sub\0x", 5)), "error: io error: file name contained an unexpected NUL byte");
}

}  // namespace
}  // namespace fh::library
