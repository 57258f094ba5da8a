// Reading, atomic writing and hashing, on real files in fresh folders.
#include "library/storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "library/codec.h"
#include "library/commands.h"
#include "platform/base/unique_fd.h"
#include "support/storage_testing.h"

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

// The writer child: started by the crash test below with FH_CRASH_WRITER_DIR
// set, it writes versions of doc.md in that folder until it is killed.
TEST(WriteFileCrash, WriterChild) {
  const char* target_dir = std::getenv("FH_CRASH_WRITER_DIR");
  if (!target_dir) GTEST_SKIP() << "runs only as the crash test's child";
  const unsigned first = static_cast<unsigned>(std::stoul(std::getenv("FH_CRASH_WRITER_FIRST")));
  for (unsigned k = first;; ++k) {
    auto reply = run_command(fs_write_file(folder_at(target_dir), "doc.md", version(k)));
    if (!reply) std::_Exit(3);
  }
}

TEST(WriteFileCrash, AWriterKilledAtAnyPointLeavesAWholeVersion) {
  TempDir dir;
  put_file(dir / "doc.md", version(0));
  std::string exe(4096, '\0');
  ssize_t len = ::readlink("/proc/self/exe", exe.data(), exe.size());
  ASSERT_GT(len, 0);
  exe.resize(static_cast<std::size_t>(len));

  std::srand(static_cast<unsigned>(::getpid()));
  std::set<std::string> seen_versions;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    const std::string dir_env = "FH_CRASH_WRITER_DIR=" + dir.path();
    const std::string first_env = "FH_CRASH_WRITER_FIRST=" + std::to_string(1 + round * 100000);
    const std::string filter = "--gtest_filter=WriteFileCrash.WriterChild";
    const char* argv[] = {exe.c_str(), filter.c_str(), nullptr};
    const char* envp[] = {dir_env.c_str(), first_env.c_str(), nullptr};
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::execve(exe.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
      ::_exit(127);
    }
    // Kill it somewhere within its first many writes: once it has written
    // at all (start-up takes long under the sanitizers), after a random
    // while.
    const auto before = slurp(dir / "doc.md");
    for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         slurp(dir / "doc.md") == before && std::chrono::steady_clock::now() < give_up;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 80000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own with status " << status;

    auto content = slurp(dir / "doc.md");
    ASSERT_TRUE(content) << "round " << round << ": the target is missing";
    ASSERT_FALSE(content->empty()) << "round " << round << ": the target is empty";
    ASSERT_TRUE(is_a_version(*content)) << "round " << round << ": the target is torn or mixed";
    seen_versions.insert(content->substr(0, content->find('\n')));
  }
  // The children did write: the target moved on from version 0.
  EXPECT_GT(seen_versions.size(), 1u);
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
