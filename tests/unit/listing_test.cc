// Registering a folder and listing it: handles, refusals, the listing's order and exact reply text.
#include "library/listing.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include <boost/json.hpp>

#include "library/commands.h"
#include "library/walk.h"
#include "platform/core/page_table.h"
#include "tests/unit/support/fs_sandbox.h"
#include "tests/unit/support/page_table_decode.h"
#include "tests/unit/support/tree_fixture.h"

namespace fh::library {
namespace {

using fh::testing::run_sync;
using fh::testing::TempTree;
namespace json = boost::json;

// Lists through the command with a fixed id and name, so only the root path varies. On failure it
// records a test failure and returns a null value so the caller can continue.
json::value list_ok(const std::string& root) {
  auto r = run_sync(fs_list_files(FolderHandle{"id", root, "name"}));
  EXPECT_TRUE(r.has_value()) << (r.has_error() ? r.error() : "");
  return r.has_value() ? (*r)->to_json() : json::value();
}

// The mirror of list_ok: it expects the command to fail and returns the error text. If the command
// succeeds instead, it records the serialized listing with the failure.
std::string list_error(const std::string& root) {
  auto r = run_sync(fs_list_files(FolderHandle{"id", root, "name"}));
  EXPECT_TRUE(r.has_error()) << (r.has_value() ? json::serialize((*r)->to_json()) : "");
  return r.has_error() ? r.error() : "";
}

// Collects each entry's "path" in reply order, for tests where the order matters.
std::vector<std::string> paths(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.emplace_back(e.at("path").as_string());
  return out;
}

// Returns the first entry whose path matches exactly, or null. Callers assert that it is present
// before they read its fields.
const json::object* find(const json::value& v, const std::string& path) {
  for (const auto& e : v.as_array())
    if (e.at("path").as_string() == path) return &e.as_object();
  return nullptr;
}

// Sets both the access time and the modification time. AT_SYMLINK_NOFOLLOW makes the call act on a
// link itself rather than on its target, and a nonzero return fails the test.
void set_mtime(const std::string& p, time_t sec, long nsec) {
  timespec ts[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The order in which the operating system returns a folder's entries.
std::vector<std::string> readdir_order(const std::string& dir) {
  std::vector<std::string> out;
  // Tests compare against this order instead of a fixed one, because the listing keeps the
  // folder's own order rather than sorting it.
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// ---- registration ----

TEST(RegisterFolder, HandleKeepsPathAndNamesLastComponent) {
  TempTree t;
  std::string notes = t.dir("Users/me/Notes");
  // The last component of this folder's name is not valid text. The cases below expect its name to
  // fall back to "(root)".
  t.dir("bad\xff");
  t.link("to-notes", notes);
  struct Case {
    std::string path, name;
  } cases[] = {
      {notes, "Notes"},
      {notes + "/", "Notes"},
      {notes + "/.", "Notes"},
      {notes + "/./", "Notes"},
      {notes + "//", "Notes"},
      {notes + "/..", "(root)"},
      {"/", "(root)"},
      {"//", "(root)"},
      {".", "(root)"},
      {"./", "(root)"},
      {t.at("bad\xff"), "(root)"},
      {t.at("to-notes"), "to-notes"},  // a link to a folder is accepted as written
  };
  // Matches a lowercase random (version 4) UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (const auto& c : cases) {
    auto r = run_sync(fs_register_folder(c.path));
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    const json::object& o = r->as_object();
    // The handle has exactly three keys, in the order id, path, name. The iterator checks pin this
    // order because the reply text depends on it.
    ASSERT_EQ(o.size(), 3u);
    auto it = o.begin();
    EXPECT_EQ(it->key(), "id");
    EXPECT_EQ((++it)->key(), "path");
    EXPECT_EQ((++it)->key(), "name");
    std::string id(o.at("id").as_string());
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    // The path is kept byte for byte as given, including any trailing "/", "." or "..". Only the
    // name is derived from it.
    EXPECT_EQ(o.at("path").as_string(), c.path);
    EXPECT_EQ(o.at("name").as_string(), c.name) << c.path;
  }
}

TEST(RegisterFolder, FreshIdEachTime) {
  TempTree t;
  auto a = run_sync(fs_register_folder(t.path()));
  auto b = run_sync(fs_register_folder(t.path()));
  ASSERT_TRUE(a && b);
  // Two registrations of the same folder get different ids, so an id is not derived from the path.
  EXPECT_NE(a->at("id"), b->at("id"));
}

TEST(RegisterFolder, Refusals) {
  TempTree t;
  std::string file = t.file("note.md", "x");
  // A link whose target does not exist is reported as not found, just like a missing path.
  std::string dangling = t.link("dangling", t.at("nowhere"));
  struct Case {
    std::string path, text;
  } cases[] = {
      {t.at("missing"), "path not found: " + t.at("missing")},
      {dangling, "path not found: " + dangling},
      {file, "invalid path: not a directory: " + file},
      {file + "/", "path not found: " + file + "/"},
      {"", "path not found: "},
      {t.path() + std::string("\0x", 2), "path not found: " + t.path() + std::string("\0x", 2)},
  };
  // Only a plain file path gets the not-a-directory text. A trailing "/" after a file, an empty
  // path, and a path with an embedded NUL all come back as not found.
  for (const auto& c : cases) {
    auto r = run_sync(fs_register_folder(c.path));
    ASSERT_TRUE(r.has_error()) << c.path;
    EXPECT_EQ(r.error(), c.text);
  }
}

// ---- listing: entries and their fields ----

TEST(ListFiles, HiddenLeftOutAndFolderBeforeItsContents) {
  TempTree t;
  t.file("a.md", "hello");
  t.file(".hidden.md");
  t.file("sub/b.md");
  auto v = list_ok(t.path());
  auto got = paths(v);
  // a.md and sub in the folder's own order, sub/b.md right after sub.
  std::vector<std::string> want;
  // Builds the expected order from the operating system's own order. sub is followed directly by
  // sub/b.md, and .hidden.md never appears.
  for (const auto& n : readdir_order(t.path())) {
    if (n == "a.md") want.push_back("a.md");
    if (n == "sub") want.insert(want.end(), {"sub", "sub/b.md"});
  }
  EXPECT_EQ(got, want);
}

TEST(ListFiles, ExactReplyText) {
  TempTree t;
  // 1700000000 s and 123999999 ns give 1700000000123 ms, because the nanoseconds are cut to whole
  // milliseconds rather than rounded.
  set_mtime(t.file("sub/b.md", "12345"), 1700000000, 123999999);
  // 1 s and 5,000,000 ns give 1005 ms. The folder's time is set after its file is written, since
  // writing the file would change it.
  set_mtime(t.dir("sub"), 1, 5'000'000);
  auto v = list_ok(t.path());
  // The exact text pins the key order, the null size of a folder, and the folder coming before its
  // file.
  EXPECT_EQ(json::serialize(v),
            R"([{"path":"sub","name":"sub","kind":"directory","size_bytes":null,"mtime_ms":1005},)"
            R"({"path":"sub/b.md","name":"b.md","kind":"file","size_bytes":5,"mtime_ms":1700000000123}])");
}

TEST(ListFiles, BothReplyFormsHoldTheEntriesListFolderGives) {
  // Long enough for the table form, with what the page sees changed (an
  // ill-formed name, a backslash), characters of two to four bytes, a name
  // that is not the end of its path text, folders, a link, empty files and
  // a time before 1970 (no time).
  TempTree t;
  // Makes kTableMinRows + 50 files, spread 100 per folder d0, d1, and so on. Every file whose
  // index is divisible by three is empty; for example, i = 150 goes to d1/f150.md with content
  // "x".
  for (int i = 0; i < static_cast<int>(platform::kTableMinRows) + 50; ++i)
    t.file("d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".md", i % 3 ? "x" : "");
  t.file("d0/bad\xff.md", "bad");
  t.file("d0/back\\slash.md");
  t.file("d0/d\xC3\xA9\xF0\x9F\x98\x80.md");
  t.link("d0/link", "f1.md");
  // -5 seconds is before 1970, so this entry is expected to carry a null mtime_ms.
  set_mtime(t.file("d1/old.md"), -5, 0);

  // list_folder gives JSON directly. list_folder_rows gives rows that convert either to JSON or to
  // the table form, and both must equal the direct JSON.
  auto plain = list_folder(t.path());
  ASSERT_TRUE(plain);
  auto rows = list_folder_rows(t.path());
  ASSERT_TRUE(rows);
  EXPECT_EQ((*rows)->to_json(), *plain);
  auto table = (*rows)->to_table();
  ASSERT_TRUE(table);
  // decode_table expands the table form back into entries, so this equality shows that no field is
  // lost in the table form.
  EXPECT_EQ(json::value(fh::testing::decode_table(*table)), *plain);
  // The bad byte in the path is replaced by one replacement sequence, while the entry's name is
  // left empty.
  const json::object* bad = find(*plain, "d0/bad\xEF\xBF\xBD.md");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->at("name"), "");
  // A backslash in a file name becomes "/" in the path the page sees.
  ASSERT_TRUE(find(*plain, "d0/back/slash.md"));
  EXPECT_EQ(find(*plain, "d1/old.md")->at("mtime_ms"), nullptr);

  // Too short for a table: JSON it is.
  TempTree small;
  small.file("a.md");
  auto few = list_folder_rows(small.path());
  ASSERT_TRUE(few);
  // Below kTableMinRows rows, to_table gives nothing, so only the JSON form exists.
  EXPECT_FALSE((*few)->to_table());
  EXPECT_EQ((*few)->to_json(), *list_folder(small.path()));
}

TEST(ListFiles, SizesAndTimesBeyondThePagesNumbersAreWrittenPlainly) {
  // /dev/shm takes a sparse file past 2^53 bytes and a time past 2^53 ms.
  fh::testing::TempDir dir("/dev/shm");
  for (int i = 0; i < static_cast<int>(platform::kTableMinRows); ++i)
    fh::testing::write_file(dir / ("f" + std::to_string(i)), "x");
  const std::string big = dir / "big", late = dir / "late";
  fh::testing::write_file(big);
  fh::testing::write_file(late);
  // If the file system cannot make a sparse file of 2^53 + 10 bytes, the test is skipped rather
  // than failed.
  if (::truncate(big.c_str(), (std::int64_t{1} << 53) + 10) != 0) GTEST_SKIP() << "no sparse file that large here";
  // 9,999,999,999,999 seconds is 9,999,999,999,999,000 ms. That is past 2^53, so a double cannot
  // hold it exactly.
  set_mtime(late, 9'999'999'999'999, 0);

  auto plain = list_folder(dir.path());
  ASSERT_TRUE(plain);
  EXPECT_EQ(find(*plain, "big")->at("size_bytes"), (std::uint64_t{1} << 53) + 10);
  EXPECT_EQ(find(*plain, "late")->at("mtime_ms"), std::uint64_t{9'999'999'999'999'000});
  auto rows = list_folder_rows(dir.path());
  ASSERT_TRUE(rows);
  auto table = (*rows)->to_table();
  ASSERT_TRUE(table);
  // Both number columns as JSON numbers (form 0), so nothing is summed in doubles.
  EXPECT_TRUE(table->starts_with(R"({"k":["path","name","kind","size_bytes","mtime_ms"],"s":[1,1,1,0,0],)"))
      << table->substr(0, 100);
  EXPECT_EQ(json::value(fh::testing::decode_table(*table)), *plain);
}

TEST(ListFiles, EdgeCases) {
  TempTree t;
  t.file("target/inside.md", "x");
  t.link("to-target", t.at("target"));
  t.dir("empty");
  // -86400 s is a full day before 1970, and -1 s plus 999999999 ns is still before 1970. Both must
  // get a null time, while exactly 0 must give 0.
  set_mtime(t.file("old.md", "x"), -86400, 0);
  set_mtime(t.file("just-before.md", "x"), -1, 999'999'999);
  set_mtime(t.file("epoch.md", "x"), 0, 0);
  t.file("zero.md");
  t.file("back\\slash.md");
  t.file("bad\xff\xfe-name.md");
  t.file("cut\xe2\x82.md");
  t.file("caf\xc3\xa9.md");
  t.file("dir\xc0\xaf/in.md");    // an overlong "/" is two bad bytes, not a separator
  t.file("sur\xed\xa0\x80.md");  // an encoded surrogate
  // A named pipe is expected to be listed as a file with no size.
  ASSERT_EQ(::mkfifo(t.at("pipe").c_str(), 0644), 0);
  auto v = list_ok(t.path());

  const json::object* link = find(v, "to-target");
  ASSERT_TRUE(link);
  // A link inside the tree is not followed. It is listed as a file with a null size and the link's
  // own time, and nothing under it is listed.
  EXPECT_EQ(link->at("kind"), "file");
  EXPECT_TRUE(link->at("size_bytes").is_null());
  struct stat lst;
  ASSERT_EQ(::lstat(t.at("to-target").c_str(), &lst), 0);
  // The expected milliseconds come from lstat: seconds times 1000 plus nanoseconds divided by
  // 1,000,000, truncated.
  EXPECT_EQ(link->at("mtime_ms").as_uint64(),
            static_cast<std::uint64_t>(lst.st_mtim.tv_sec) * 1000 + lst.st_mtim.tv_nsec / 1000000);
  EXPECT_FALSE(find(v, "to-target/inside.md"));
  EXPECT_TRUE(find(v, "target/inside.md"));

  const json::object* empty = find(v, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->at("kind"), "directory");
  EXPECT_TRUE(empty->at("size_bytes").is_null());

  EXPECT_TRUE(find(v, "old.md")->at("mtime_ms").is_null());
  EXPECT_TRUE(find(v, "just-before.md")->at("mtime_ms").is_null());
  EXPECT_EQ(find(v, "epoch.md")->at("mtime_ms").as_uint64(), 0u);
  EXPECT_EQ(find(v, "zero.md")->at("size_bytes").as_uint64(), 0u);

  const json::object* pipe = find(v, "pipe");
  ASSERT_TRUE(pipe);
  EXPECT_EQ(pipe->at("kind"), "file");
  EXPECT_TRUE(pipe->at("size_bytes").is_null());

  const json::object* bs = find(v, "back/slash.md");
  ASSERT_TRUE(bs);
  EXPECT_EQ(bs->at("name"), "back\\slash.md");

  // Each of the two bad bytes becomes its own replacement sequence. An entry whose own name was
  // not valid text gets an empty name.
  const json::object* bad = find(v, "bad\xEF\xBF\xBD\xEF\xBF\xBD-name.md");
  ASSERT_TRUE(bad) << json::serialize(v);
  EXPECT_EQ(bad->at("name"), "");
  const json::object* cut = find(v, "cut\xEF\xBF\xBD.md");  // one replacement for a cut-off sequence
  ASSERT_TRUE(cut) << json::serialize(v);
  EXPECT_EQ(cut->at("name"), "");
  EXPECT_EQ(find(v, "caf\xc3\xa9.md")->at("name"), "caf\xc3\xa9.md");
  // Only the folder's name is bad, so the file inside keeps its name "in.md". Only its path
  // carries the two replacements.
  ASSERT_TRUE(find(v, "dir\xEF\xBF\xBD\xEF\xBF\xBD/in.md")) << json::serialize(v);
  EXPECT_EQ(find(v, "dir\xEF\xBF\xBD\xEF\xBF\xBD/in.md")->at("name"), "in.md");
  // Each of the three bytes of the encoded surrogate is replaced separately, giving three
  // replacement sequences.
  ASSERT_TRUE(find(v, "sur\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.md")) << json::serialize(v);
}

TEST(ListFiles, RootVariants) {
  TempTree t;
  t.file("doc.md", "x");
  t.file(".notes/a.md");
  t.file("real/a.md");
  t.link("link-root", t.at("real"));
  // A root that is a file, rather than a folder, lists as empty instead of failing.
  EXPECT_EQ(json::serialize(list_ok(t.at("doc.md"))), "[]");
  EXPECT_EQ(json::serialize(list_ok(t.at("real/a.md"))), "[]");
  // A hidden root is still listed. Only hidden entries beneath it are left out.
  EXPECT_EQ(paths(list_ok(t.at(".notes"))), std::vector<std::string>{"a.md"});
  // A root that is a link is followed; paths stay relative to it.
  EXPECT_EQ(paths(list_ok(t.at("link-root"))), std::vector<std::string>{"a.md"});
  // A root written with a trailing "/" or "." segments lists the same.
  EXPECT_EQ(paths(list_ok(t.at("real/"))), std::vector<std::string>{"a.md"});
  EXPECT_EQ(paths(list_ok(t.at("real/."))), std::vector<std::string>{"a.md"});
  // An empty folder lists as "[]".
  EXPECT_EQ(json::serialize(list_ok(t.dir("nothing"))), "[]");
}

// ---- ignore rules as the listing applies them ----

std::set<std::string> path_set(const json::value& v) {
  auto p = paths(v);
  return {p.begin(), p.end()};
}

TEST(ListFiles, GitignoreOnlyInsideRepository) {
  struct Case {
    const char* what;
    std::string marker;  // relative to the outer folder; the listed root is outer/root
    bool hidden;
  } cases[] = {
      {"no repository", "", false},
      {".git folder in the root", "root/.git/", true},
      {".git file in the root", "root/.git", true},
      {".jj folder in the root", "root/.jj/", true},
      {".git in an ancestor", ".git/", true},
  };
  for (const auto& c : cases) {
    TempTree t;
    t.file("root/.gitignore", "*.log\n");
    t.file("root/x.log");
    t.file("root/x.md");
    if (!c.marker.empty()) {
      // A marker ending in "/" becomes a folder. Any other marker becomes a file holding a gitdir
      // line.
      if (c.marker.back() == '/') t.dir(c.marker.substr(0, c.marker.size() - 1));
      else t.file(c.marker, "gitdir: elsewhere\n");
    }
    auto got = path_set(list_ok(t.at("root")));
    // x.log is hidden exactly when a repository marker is in the root or in an ancestor. x.md is
    // listed in every case.
    EXPECT_EQ(got.count("x.log") == 0, c.hidden) << c.what;
    EXPECT_EQ(got.count("x.md"), 1u) << c.what;
  }
  // .ignore applies with no repository at all.
  TempTree t;
  t.file(".ignore", "*.log\n");
  t.file("x.log");
  t.file("x.md");
  EXPECT_EQ(path_set(list_ok(t.path())), std::set<std::string>{"x.md"});
}

TEST(ListFiles, RepositoryBoundaryStopsGitignore) {
  TempTree t;
  // outer/.gitignore ignores *.md, but inner is a repository of its own.
  t.dir("outer/.git");
  t.file("outer/.gitignore", "*.md\n");
  t.file("outer/root/a.md");
  t.dir("outer/root/inner/.git");
  t.file("outer/root/inner/b.md");
  t.file("outer/root/inner/c.txt");
  // outer/.gitignore would hide b.md too, but inner has its own .git, so outer's rules stop there.
  // a.md sits above that boundary and is hidden.
  EXPECT_EQ(path_set(list_ok(t.at("outer/root"))), (std::set<std::string>{"inner", "inner/b.md", "inner/c.txt"}));
}

TEST(ListFiles, NearestRuleDecidesAndIgnoreBeatsGitignore) {
  TempTree t;
  t.dir(".git");
  t.file(".gitignore", "*.tmp\n*.log\n");
  t.file(".ignore", "!keep.tmp\nsecret.*\n");
  t.file("sub/.gitignore", "!*.log\n");
  t.file("a.tmp");
  t.file("keep.tmp");  // .ignore's negation beats .gitignore's rule
  t.file("secret.txt");
  t.file("sub/secret.log");  // .ignore's rule beats the nearer .gitignore negation
  t.file("sub/b.log");       // nearer .gitignore negation decides
  t.file("b.log");
  // a.tmp and b.log are hidden by the root .gitignore, and secret.txt is hidden by .ignore.
  EXPECT_EQ(path_set(list_ok(t.path())), (std::set<std::string>{"keep.tmp", "sub", "sub/b.log"}));
}

TEST(ListFiles, NegatedRuleRevealsHiddenEntries) {
  TempTree t;
  t.file(".ignore", "!.github/\n!.env\n");
  t.file(".github/workflow.yml");
  t.file(".github/.cache");
  t.file(".env");
  t.file(".envrc");
  t.file("sub/.env");
  // The negations reveal .github and .env, including sub/.env at a deeper level. .github/.cache
  // and .envrc stay hidden because no rule names them.
  EXPECT_EQ(path_set(list_ok(t.path())),
            (std::set<std::string>{".github", ".github/workflow.yml", ".env", "sub", "sub/.env"}));
}

TEST(ListFiles, AncestorIgnoreFilesFollowCanonicalRoot) {
  TempTree t;
  // "drafts/" matches a drafts folder at any depth under outer. "/root/top.md" is anchored to
  // outer, so it hides root/top.md but not sub/top.md.
  t.file("outer/.ignore", "drafts/\n/root/top.md\n");
  t.file("outer/root/top.md");
  t.file("outer/root/drafts/x.md");
  t.file("outer/root/sub/top.md");
  t.link("alias", t.at("outer/root"));
  std::set<std::string> want{"sub", "sub/top.md"};
  EXPECT_EQ(path_set(list_ok(t.at("outer/root"))), want);
  // Reached through a link, the ancestors are those of the link's target.
  EXPECT_EQ(path_set(list_ok(t.at("alias"))), want);
}

TEST(ListFiles, BadIgnoreFilesBelowRootArePassedOver) {
  TempTree t;
  t.file(".ignore", "[unclosed\n*.log\n");
  t.dir("sub/.gitignore");  // a folder in place of an ignore file
  t.dir("sub/.git");
  t.file("sub/a.log");
  t.file("sub/a.md");
  // The root .ignore keeps its good "*.log" line despite the unclosed glob before it. The folder
  // named .gitignore in sub is skipped, so sub/a.log is hidden only by the root .ignore.
  EXPECT_EQ(path_set(list_ok(t.path())), (std::set<std::string>{"sub", "sub/a.md"}));
}

// ---- errors ----

TEST(ListFiles, ErrorTexts) {
  TempTree t;
  std::string missing = t.at("missing");
  // An error text is "walk error: ", then the failing path, then the operating system's message
  // with its error number.
  EXPECT_EQ(list_error(missing),
            "walk error: " + missing + ": IO error for operation on " + missing + ": No such file or directory (os error 2)");
  std::string nul = t.path() + std::string("\0x", 2);
  EXPECT_EQ(list_error(nul), "walk error: " + nul + ": IO error for operation on " + nul +
                                 ": file name contained an unexpected NUL byte");

  // In an ancestor of the root, an unreadable .ignore fails the whole listing and is named in the
  // text.
  t.dir("a/.ignore");
  t.file("a/root/x.md");
  EXPECT_EQ(list_error(t.at("a/root")), "walk error: " + t.at("a/.ignore") + ": Is a directory (os error 21)");

  t.file("b/.ignore", "ok\n*.md\n[abc\n");
  t.file("b/root/x.md");
  EXPECT_EQ(list_error(t.at("b/root")),
            "walk error: " + t.at("b/.ignore") + ": line 3: error parsing glob '[abc': unclosed character class; missing ']'");

  // An ancestor .gitignore outside any repository is never read.
  t.dir("c/.gitignore");
  t.file("c/root/x.md");
  EXPECT_EQ(paths(list_ok(t.at("c/root"))), std::vector<std::string>{"x.md"});
}

TEST(ListFiles, EntryVanishingMidWalkFailsWithoutPartialList) {
  TempTree t;
  t.file("a.md");
  t.file("victim.md");
  t.file("z.md");
  walk::Options opts;
  // after_read_dir runs once a folder's entries have been read. For the root (an empty rel), it
  // deletes victim.md before that entry is examined.
  opts.after_read_dir = [&](std::string_view rel) {
    if (rel.empty()) ::unlink(t.at("victim.md").c_str());
  };
  int seen = 0;
  auto r = walk::walk(t.path(), [&](const walk::Entry&) { ++seen; }, opts);
  // The walk's result is the error for the vanished entry.
  ASSERT_TRUE(r.has_error());
  std::string p = t.at("victim.md");
  EXPECT_EQ(storage_error_to_string(r.error()),
            "walk error: " + p + ": IO error for operation on " + p + ": No such file or directory (os error 2)");
}

TEST(ListFiles, FolderVanishingMidWalk) {
  TempTree t;
  t.file("gone/x.md");
  walk::Options opts;
  opts.after_read_dir = [&](std::string_view rel) {
    // gone is removed after the root is read, so opening gone later fails with not found.
    if (rel.empty()) std::filesystem::remove_all(t.at("gone"));
  };
  auto r = walk::walk(t.path(), [](const walk::Entry&) {}, opts);
  ASSERT_TRUE(r.has_error());
  std::string p = t.at("gone");
  EXPECT_EQ(storage_error_to_string(r.error()),
            "walk error: " + p + ": IO error for operation on " + p + ": No such file or directory (os error 2)");
}

// Lists `root` in a child process that has given up root's right to read
// anything, so that folder permissions count. Returns the reply text.
std::string list_as_nobody(const std::string& root) {
  // The child writes its reply into the pipe. The parent reads until end of file, which comes once
  // the child exits and its write end closes.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Only a child running as root switches to uid and gid 65534. Exit codes 3 and 4 mark failed
    // setup, which shows up as an empty reply.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    auto r = list_folder(root);
    // A success is prefixed with "ok:" so the caller can tell it apart from an error text.
    std::string text = r ? "ok:" + json::serialize(*r) : storage_error_to_string(r.error());
    if (::write(fds[1], text.data(), text.size()) < 0) _exit(4);
    // _exit skips the atexit handlers, and so the test framework's teardown, in the child.
    _exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end, so read returns 0 once the child's copy is closed too.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int st;
  ::waitpid(pid, &st, 0);
  return out;
}

TEST(ListFiles, UnreadableFolders) {
  TempTree t;
  t.file("locked-root/a.md");
  ::chmod(t.at("locked-root").c_str(), 0);
  std::string r = t.at("locked-root");
  EXPECT_EQ(list_as_nobody(r), "walk error: " + r + ": IO error for operation on " + r + ": Permission denied (os error 13)");

  t.file("tree/a.md");
  t.file("tree/locked/b.md");
  t.file("tree/.private/c.md");
  t.file("tree/ignored/d.md");
  t.file("tree/.ignore", "ignored/\n");
  // All three folders are locked, but only locked is neither hidden nor ignored. So only locked is
  // opened, and the listing fails there.
  for (const char* d : {"tree/locked", "tree/.private", "tree/ignored"}) ::chmod(t.at(d).c_str(), 0);
  std::string locked = t.at("tree/locked");
  EXPECT_EQ(list_as_nobody(t.at("tree")),
            "walk error: " + locked + ": IO error for operation on " + locked + ": Permission denied (os error 13)");

  // Hidden and ignored folders are never opened, so locking them is harmless.
  ::chmod(locked.c_str(), 0755);
  std::string ok = list_as_nobody(t.at("tree"));
  ASSERT_EQ(ok.rfind("ok:", 0), 0u) << ok;
  // The "ok:" prefix is stripped before parsing. .private and ignored, with their contents, stay
  // out of the listing.
  EXPECT_EQ(path_set(json::parse(ok.substr(3))), (std::set<std::string>{"a.md", "locked", "locked/b.md"}));
}

}  // namespace
}  // namespace fh::library

namespace fh::library {
namespace {

// Collects each entry's relative path in walk order under the given folder budget. On failure it
// writes the error text to *error if one is given, and still returns the paths seen so far.
std::vector<std::string> walk_paths(const std::string& root, int max_open_dirs, std::string* error = nullptr) {
  walk::Options opts;
  opts.max_open_dirs = max_open_dirs;
  std::vector<std::string> out;
  auto r = walk::walk(root, [&](const walk::Entry& e) { out.emplace_back(e.rel); }, opts);
  if (!r && error) *error = storage_error_to_string(r.error());
  return out;
}

TEST(Walk, FolderBudgetKeepsWalkOrder) {
  TempTree t;
  // Three levels of three folders, files between them, ignore files on the way.
  for (const char* a : {"a", "b", "c"})
    for (const char* b : {"d", "e", "f"})
      for (const char* c : {"g", "h", "i"}) {
        std::string d = std::string(a) + "/" + b + "/" + c;
        t.file(d + "/x.md");
        t.file(d + "/y.log");
        t.file(std::string(a) + "/" + b + "/z.md");
      }
  t.file("a/.ignore", "*.log\n");
  auto want = walk_paths(t.path(), 64);
  // 3 + 9 + 27 folders, 9 z.md, and 27 x.md, plus y.log only in the 18 leaf folders outside a,
  // because a/.ignore hides *.log under a. That makes 93 in all.
  ASSERT_EQ(want.size(), 3u + 9u + 27u + 9u + 27u + 18u);  // folders, z.md, x.md, y.log outside a
  // Budgets of 1 to 3 force folders to be closed and reopened, and the order must still match the
  // run with a budget of 64.
  for (int budget : {1, 2, 3}) EXPECT_EQ(walk_paths(t.path(), budget), want) << budget;
}

TEST(Walk, DeepTreeWithinSmallDescriptorLimit) {
  TempTree t;
  std::string rel;
  // 300 nested folders "d/d/...", so the walk sees 300 folders plus leaf.md, which is 301 entries.
  for (int i = 0; i < 300; ++i) rel += (i ? "/d" : "d");
  t.file(rel + "/leaf.md");
  pid_t pid = ::fork();
  if (pid == 0) {
    // The limit is 48 descriptors, far fewer than the 300 levels. A budget of 16 keeps the walk
    // within it. Exit code 2 means the limit could not be set, and 1 means the entry count was
    // wrong.
    struct rlimit lim{48, 48};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(2);
    _exit(walk_paths(t.path(), 16).size() == 301 ? 0 : 1);
  }
  int st;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(Walk, FolderReplacedWhileClosedIsReported) {
  TempTree t;
  // Whichever of c1 and c2 comes first, "a/b" still has the other to list
  // when the walk comes back to it.
  t.file("a/b/c1/x.md");
  t.file("a/b/c2/x.md");
  walk::Options opts;
  opts.max_open_dirs = 1;  // "a/b" is closed while its subfolders are walked
  bool done = false;
  opts.after_read_dir = [&](std::string_view rel) {
    if (!done && rel.rfind("a/b/c", 0) == 0) {
      done = true;
      // Once a subfolder of a/b has been read, a/b is renamed away and an empty folder is put in
      // its place. The walk then reports a/b as not found rather than reading the new folder.
      std::filesystem::rename(t.at("a/b"), t.at("a/old"));
      std::filesystem::create_directories(t.at("a/b"));
    }
  };
  auto r = walk::walk(t.path(), [](const walk::Entry&) {}, opts);
  ASSERT_TRUE(r.has_error());
  std::string p = t.at("a/b");
  EXPECT_EQ(storage_error_to_string(r.error()),
            "walk error: " + p + ": IO error for operation on " + p + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace fh::library
