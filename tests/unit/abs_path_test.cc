// Commands on absolute paths: rename, stat, reading text and .docx
// documents, and the base64 they hand .docx documents over in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "library/codec.h"
#include "library/commands.h"
#include "library/file_ops.h"
#include "tests/unit/support/fs_sandbox.h"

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

// The JSON text of a string reply.
std::string json_text(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// Each case pairs a path with the exact JSON reply. Anything that is not a regular file or a
// folder gives "unknown" with a null size instead of an error: a dangling link, a fifo, a missing
// entry, a path below a file, or a name with a NUL in it. Links are followed for kind and size, so
// link.md reports the target's 5 bytes under its own name.
TEST(StatPath, DescribesEntriesAndNeverFails) {
  TempDir d;
  write_file(d / "notes.md", "12345");
  make_dirs(d / "Folder");
  make_link("notes.md", d / "link.md");
  make_link("missing", d / "dangling");
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {d / "notes.md", R"({"kind":"file","size_bytes":5,"name":"notes.md"})"},
      {d / "Folder", R"({"kind":"directory","size_bytes":null,"name":"Folder"})"},
      {d / "Folder/", R"({"kind":"directory","size_bytes":null,"name":"Folder"})"},
      {d / "Folder/.", R"({"kind":"directory","size_bytes":null,"name":"Folder"})"},
      {d / "link.md", R"({"kind":"file","size_bytes":5,"name":"link.md"})"},
      {d / "dangling", R"({"kind":"unknown","size_bytes":null,"name":"dangling"})"},
      {d / "missing.md", R"({"kind":"unknown","size_bytes":null,"name":"missing.md"})"},
      {d / "notes.md/x", R"({"kind":"unknown","size_bytes":null,"name":"x"})"},
      {d / "pipe", R"({"kind":"unknown","size_bytes":null,"name":"pipe"})"},
      {"/", R"({"kind":"directory","size_bytes":null,"name":""})"},
      {"", R"({"kind":"unknown","size_bytes":null,"name":""})"},
      {d / "Folder/..", R"({"kind":"directory","size_bytes":null,"name":""})"},
      {std::string("/tmp/a\0b", 8), "{\"kind\":\"unknown\",\"size_bytes\":null,\"name\":\"a\\u0000b\"}"},
  };
  // The path is streamed so a failure shows which case broke.
  for (const auto& [path, reply] : cases) EXPECT_EQ(run(fs_stat_path(path)), reply) << path;
}

TEST(ReadFileAbs, ExtensionRuleAndRefusalTexts) {
  TempDir d;
  // Only the part after the last dot counts, and case is ignored: "notes.tar.md" and "b.MD" pass.
  // A backslash is an ordinary character in a name.
  const std::string accepted[] = {"a.md",
                                  "b.MD",
                                  "c.Markdown",
                                  "notes.tar.md",
                                  "plain.txt",
                                  "kelvin.MAR\xE2\x84\xAA"
                                  "DOWN",
                                  "back\\slash.md"};
  for (const auto& name : accepted) {
    write_file(d / name, "text of " + name);
    EXPECT_EQ(run(fs_read_file_abs(d / name)), json_text("text of " + name)) << name;
  }
  // Refused: no extension, a lone leading-dot name such as ".md", a trailing dot, longer or
  // shorter extensions, and ".md" on a folder that is not the last component.
  const std::string refused[] = {"noext",     ".md",   "name.",         "x.mdx",      "x.md.bak",
                                 "x.markdow", "x.doc", "dir.md/readme", "x.m\xC3\xA4"};
  for (const auto& name : refused) {
    write_file(d / "plain.txt", "present");  // a file the refusal must not read
    const std::string path = d / name;
    // The refusal quotes the full path exactly as it was given.
    EXPECT_EQ(run(fs_read_file_abs(path)),
              "error: invalid path: fs_read_file_abs: only .md/.markdown/.txt allowed (got " + path + ")")
        << name;
  }
  // A path with no last component has no extension.
  EXPECT_EQ(run(fs_read_file_abs("/")),
            "error: invalid path: fs_read_file_abs: only .md/.markdown/.txt allowed (got /)");
}

// Contents come back byte for byte as a JSON string, with the byte order mark and NUL bytes kept.
// Only invalid UTF-8 is refused, including an encoded surrogate. OS failures read "io error:
// <message> (os error N)".
TEST(ReadFileAbs, ContentsAndErrors) {
  TempDir d;
  write_file(d / "empty.md", "");
  write_file(d / "bom.md", "\xEF\xBB\xBF# Title\n");
  write_file(d / "latin1.txt", "caf\xE9");
  write_file(d / "surrogate.md", "\xED\xA0\x80");
  write_file(d / "nul.md", std::string("a\0b", 3));
  make_dirs(d / "folder.md");
  make_link("bom.md", d / "link.markdown");
  EXPECT_EQ(run(fs_read_file_abs(d / "empty.md")), R"("")");
  EXPECT_EQ(run(fs_read_file_abs(d / "bom.md")), json_text("\xEF\xBB\xBF# Title\n"));  // the mark stays
  EXPECT_EQ(run(fs_read_file_abs(d / "link.markdown")), json_text("\xEF\xBB\xBF# Title\n"));
  EXPECT_EQ(run(fs_read_file_abs(d / "nul.md")), json_text(std::string("a\0b", 3)));
  EXPECT_EQ(run(fs_read_file_abs(d / "latin1.txt")), "error: file is not utf-8: " + d / "latin1.txt");
  EXPECT_EQ(run(fs_read_file_abs(d / "surrogate.md")), "error: file is not utf-8: " + d / "surrogate.md");
  EXPECT_EQ(run(fs_read_file_abs(d / "folder.md")), "error: io error: Is a directory (os error 21)");
  EXPECT_EQ(run(fs_read_file_abs(d / "missing.md")), "error: io error: No such file or directory (os error 2)");
  // The 10-character path holds a NUL, which gets its own text instead of an OS error number.
  EXPECT_EQ(run(fs_read_file_abs(std::string("/tmp/a\0.md", 10))),
            "error: io error: file name contained an unexpected NUL byte");
  // A large file arrives whole.
  std::string big(5 * 1024 * 1024 + 3, 'x');
  write_file(d / "big.txt", big);
  // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two strings of over five
  // megabytes.
  EXPECT_TRUE(run(fs_read_file_abs(d / "big.txt")) == json_text(big));
}

// What coreutils' base64 makes of the bytes.
std::string coreutils_base64(const std::string& file) {
  // Runs base64 with -w0 so the output has no line breaks. The path sits in single quotes for the
  // shell. A failed popen returns a text that cannot equal any encoding.
  std::string out;
  FILE* p = ::popen(("base64 -w0 '" + file + "'").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  // Reads until fread returns 0, at end of output or on error.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The fixed seed makes the bytes the same on every run. 70001 is 3 × 23333 + 2, so the encoding
// ends in a single "=". The upper-case ".DOCX" shows that extension case is ignored here too.
TEST(ReadBinaryAbs, DocxAsBase64) {
  TempDir d;
  std::string bytes(70001, '\0');
  std::mt19937 rng(3);
  for (auto& c : bytes) c = static_cast<char>(rng());
  write_file(d / "report.DOCX", bytes);
  write_file(d / "empty.docx", "");
  make_dirs(d / "folder.docx");
  EXPECT_TRUE(run(fs_read_binary_abs(d / "report.DOCX")) == json_text(coreutils_base64(d / "report.DOCX")));
  EXPECT_EQ(run(fs_read_binary_abs(d / "empty.docx")), R"("")");
  EXPECT_EQ(run(fs_read_binary_abs(d / "folder.docx")), "error: io error: Is a directory (os error 21)");
  EXPECT_EQ(run(fs_read_binary_abs(d / "missing.docx")), "error: io error: No such file or directory (os error 2)");
  // Only a last extension of exactly "docx" passes, so "x.docx.zip" and ".docx" are refused.
  for (std::string name : {"x.doc", "x.docx.zip", ".docx", "x.", "x", "x.md"}) {
    const std::string path = d / name;
    EXPECT_EQ(run(fs_read_binary_abs(path)),
              "error: invalid path: fs_read_binary_abs: only .docx allowed (got " + path + ")")
        << name;
  }
}

TEST(Base64, AgreesWithCoreutilsForShortAndLongInputs) {
  TempDir d;
  std::mt19937 rng(11);
  // The sizes cover every remainder mod 3, and 255, 256 and 257 sit on either side of 256. At 256
  // the random bytes are overwritten with 0 to 255.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 255, 256, 257, 1000}) {
    std::string bytes(n, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    if (n == 256)
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i);  // every byte value
    write_file(d / "in", bytes);
    std::string ours = encode_base64(bytes);
    EXPECT_EQ(ours, coreutils_base64(d / "in")) << n;
    EXPECT_EQ(ours.size() % 4, 0u) << n;
    EXPECT_EQ(ours.size(), (n + 2) / 3 * 4) << n;
    // One byte left over ends in "==", two in "=", none in no padding.
    std::size_t pad = n % 3 == 1 ? 2 : n % 3 == 2 ? 1 : 0;
    // Counts trailing '=' signs. For n = 1 the output is four characters whose last non-'=' is at
    // index 1, so 4 - 1 - 1 = 2. For n = 0 the output is empty and npos wraps the sum round to 0.
    EXPECT_EQ(ours.size() - ours.find_last_not_of('=') - 1, n == 0 ? ours.size() : pad) << n;
  }
}

TEST(RenamePath, ErrorsAndTexts) {
  TempDir d;
  write_file(d / "a.md", "A");
  write_file(d / "b.md", "B");
  make_link("missing", d / "dangling");
  // A missing source is reported first, and a dangling link counts as missing. A destination that
  // exists is refused, even when it is the source itself. The rest are the OS's own errors; moving
  // a folder into itself gives os error 22.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{d / "nope.md", d / "b.md"}, "error: path not found: " + d / "nope.md"},
      {{d / "dangling", d / "x.md"}, "error: path not found: " + d / "dangling"},
      {{d / "a.md", d / "a.md"}, "error: invalid path: destination exists: " + d / "a.md"},
      {{d / "a.md", d / "b.md"}, "error: invalid path: destination exists: " + d / "b.md"},
      {{d / "a.md", d / "no/such/dir/a.md"}, "error: io error: No such file or directory (os error 2)"},
      {{d / "a.md", d / "b.md/x"}, "error: io error: Not a directory (os error 20)"},
      {{d.path(), d / "inside"}, "error: io error: Invalid argument (os error 22)"},
      {{d / "a.md", std::string("/tmp/x\0y", 8)}, "error: io error: file name contained an unexpected NUL byte"},
  };
  for (const auto& [args, reply] : cases) EXPECT_EQ(run(fs_rename_path(args.first, args.second)), reply) << args.second;
  EXPECT_EQ(read_file(d / "a.md"), "A");
  EXPECT_EQ(read_file(d / "b.md"), "B");
  // A failed rename creates no parent folders along the destination path.
  EXPECT_EQ(kind_of(d / "no"), Kind::missing);  // no parent folder is made
  EXPECT_EQ(kind_of(d / "inside"), Kind::missing);
}

TEST(RenamePath, MovesFilesFoldersAndReplacesOnlyDanglingLinks) {
  TempDir d;
  write_file(d / "a.md", "A");
  make_dirs(d / "f/g");
  write_file(d / "f/g/x.md", "X");
  make_link("missing", d / "dangling");
  // A successful rename replies with JSON null.
  EXPECT_EQ(run(fs_rename_path(d / "a.md", d / "f/renamed.md")), "null");
  EXPECT_EQ(read_file(d / "f/renamed.md"), "A");
  EXPECT_EQ(run(fs_rename_path(d / "f", d / "f2")), "null");
  EXPECT_EQ(read_file(d / "f2/g/x.md"), "X");
  // A dangling link at the destination counts as absent and is itself replaced. The link's target
  // "missing" is never created.
  EXPECT_EQ(run(fs_rename_path(d / "f2/renamed.md", d / "dangling")), "null");
  EXPECT_EQ(kind_of(d / "dangling"), Kind::file);
  EXPECT_EQ(read_file(d / "dangling"), "A");
  EXPECT_EQ(kind_of(d / "missing"), Kind::missing);
}

TEST(RenamePath, AcrossVolumesFailsWithoutCopying) {
  struct stat a, b;
  // The test needs two distinct devices, compared by st_dev. Otherwise it is skipped, not passed.
  if (::stat("/tmp", &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /tmp and /dev/shm on different file systems";
  TempDir d;
  TempDir shm("/dev/shm");
  write_file(d / "a.md", "A");
  // There is no copy-then-delete fallback: the move fails with os error 18 and the source stays.
  EXPECT_EQ(run(fs_rename_path(d / "a.md", shm / "a.md")), "error: io error: Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_file(d / "a.md"), "A");
  EXPECT_EQ(kind_of(shm / "a.md"), Kind::missing);
}

TEST(RenamePath, DoesNotReplaceAnEntryThatAppearedAfterTheCheck) {
  TempDir d;
  write_file(d / "a.md", "A");
  const std::string dest = d / "dest.md";
  // The hook runs just before the move is placed, after the destination check. It creates the
  // destination only while it is absent, to show that the placing step itself will not overwrite.
  // It is cleared right after the call, so later tests run without it.
  library::testing::set_before_place_hook([&](const std::string& target) {
    if (target == dest && kind_of(dest) == Kind::missing) write_file(dest, "precious");
  });
  std::string reply = run(fs_rename_path(d / "a.md", dest));
  library::testing::set_before_place_hook({});
  EXPECT_EQ(reply, "error: invalid path: destination exists: " + dest);
  EXPECT_EQ(read_file(dest), "precious");
  EXPECT_EQ(read_file(d / "a.md"), "A");
}

}  // namespace
}  // namespace fh::library
