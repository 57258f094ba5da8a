// The walker and its pattern matcher checked against real peers on the same
// trees: git check-ignore for the gitignore pattern format, ripgrep's file
// listing for whole walks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include <boost/json.hpp>

#include "library/ignore.h"
#include "library/listing.h"
#include "tests/unit/support/tree_fixture.h"

namespace fh::library {
namespace {

using fh::testing::run_process;
using fh::testing::split_nul;
using fh::testing::TempTree;
namespace json = boost::json;

// Points HOME and XDG_CONFIG_HOME at the empty `home` tree, sets GIT_CONFIG_NOSYSTEM=1 so git
// skips its system config, and empties RIPGREP_CONFIG_PATH, so settings on the machine running the
// test cannot change what git or rg report.
std::vector<std::string> peer_env(const TempTree& home) {
  return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(), "GIT_CONFIG_NOSYSTEM=1", "RIPGREP_CONFIG_PATH="};
}

// Relative paths from one listing: `all` holds every entry, while `dirs` and `files` split out the
// two kinds the peers can be compared on.
struct Listed {
  std::set<std::string> files, dirs, all;
};

// Sorts each listed entry by its fields: a "directory" kind goes to dirs, any other entry with a
// non-null size_bytes goes to files, and entries with a null size appear only in `all`.
Listed list_sets(const std::string& root) {
  auto r = list_folder(root);
  EXPECT_TRUE(r.has_value()) << (r ? "" : storage_error_to_string(r.error()));
  Listed out;
  // On a listing error the failed expectation is reported and empty sets are returned, so the
  // caller's comparison fails as well.
  if (!r) return out;
  for (const auto& e : r->as_array()) {
    std::string p(e.at("path").as_string());
    out.all.insert(p);
    if (e.at("kind") == "directory") out.dirs.insert(p);
    else if (!e.at("size_bytes").is_null()) out.files.insert(p);
  }
  return out;
}

// ---- gitignore pattern format against git check-ignore ----

// File names for the pattern corpus; every folder on the way exists too.
const char* const kCorpusFiles[] = {
    "a.log", "b.txt", "c.md", "ax.md", "bx.md", "cx.md", "dx.md", "ay", "by", "1data.csv", "data.csv", "]z",
    "#hash", "!bang", "sp ", "sp", "trail", "q?", "qx", "[x]", "x", "abc", "a-c", "b", "A.LOG", "keep.o",
    "other.o", "tab\t", "src/main.c", "src/build/x.c", "build/out.o", "doc/a.txt", "doc/sub/b.txt",
    "doc/x/y/c.pdf", "doc/c.pdf", "x1/foo/y", "foo/bar/baz", "deep/er/foo", "a/b", "a/x/b", "a/x/y/b", "p/q/c",
    "p/c", "nested/x", "nested/y", "nested/sub/z", "dir/keep", "dir/other", "zzbar", "foobar/bar", "foo1/bar",
    "xay", "xy", "ba-r", "bar", "back\\slash", "star*", "uni\xc3\xa9", "deep/foo/bar", "m/n/o/p.md",
};

// One rule set for a test repository: the root .gitignore text plus any .gitignore files for
// folders given relative to the root.
struct PatternSet {
  const char* root_rules;
  std::vector<std::pair<std::string, std::string>> nested = {};  // folder -> its .gitignore
};

// Each set is applied to a fresh copy of the whole corpus, so one rule set is checked against
// every corpus path at once; the sets include escapes, CRLF endings, blank and comment lines, and
// classes such as "[" and "[[:nope:]]" that can never match.
const PatternSet kPatternSets[] = {
    {"*.log\n"},
    {"/build\n"},
    {"build/\n"},
    {"doc/*.txt\ndoc/**/*.pdf\n"},
    {"**/foo\n"},
    {"foo/**\n"},
    {"a/**/b\n"},
    {"**/bar\n"},
    {"*.o\n!keep.o\n"},
    {"[abc]x.md\n[!a]y\n"},
    {"[^b]y\n[a-c]*.txt\n[[:digit:]]*.csv\n[]]z\n"},
    {"[[:alpha:]]x.md\n[[:upper:]]*\n[[:punct:]]*\n[x[:digit:]]*\n"},
    {"\\#hash\n\\!bang\nsp\\ \ntrail   \nq\\?\n"},
    {"sp \n"},
    {"?.md\na?c\nx?y\n"},
    {"dir/\n!dir/keep\n"},
    {"foo**/bar\n**bar\nx**y\n"},
    {"/*\n!/src\n!/doc/\n"},
    {"nested/*\n", {{"nested", "!y\n/sub\n"}}},
    {"*/\n"},
    {"a/*/b\np/*\n"},
    {"\\[x\\]\nstar\\*\nback\\\\slash\n"},
    {"#comment\n\n   \n*.md\r\n!c.md\r\n"},
    {"A.LOG\n"},
    {"**\n!*/\n!*.txt\n"},
    {"uni?\n"},
    {"uni??\n"},
    {"ba[!-]r\nb[a-]r\n"},
    {"doc/\n", {{"doc", "!a.txt\n"}}},
    {"a/x\nx1/foo/\n"},
    {"deep/**/foo\nm/**/p.md\n"},
    {"", {{"doc", "/sub\n*.pdf\n"}, {"a", "x/\n"}}},
    {"*.md\n", {{"m/n", "!*.md\n"}}},
    {"[\n*.log\nfoo\\\n"},
    {"tab\t\n"},
    {"!\n/\n*\n!a*\n"},
    {"**/x/**\n"},
    {"a/**\n!a/x/\n"},
    {"/deep/er\n/doc/*/\n"},
    {"***/foo\nfoo***\n"},
    {"[[:nope:]]*\n[z-a]*\n"},
    {"src/**/*.c\n"},
};

void git_init(const TempTree& t, const TempTree& home) {
  ASSERT_EQ(run_process({"git", "init", "-q", t.path()}, "", "", peer_env(home)).status, 0);
}

// What git check-ignore leaves visible of `all` (paths relative to the
// repository `t`), with "\\" shown as "/" as the listing shows it.
std::set<std::string> visible_to_git(const TempTree& t, const std::set<std::string>& all, const TempTree& home) {
  // Paths go in NUL-separated and come back NUL-separated (-z), so names holding a tab, trailing
  // spaces or a backslash pass through intact; --no-index makes git judge paths by the rules
  // alone.
  std::string input;
  for (const auto& p : all) input += p + '\0';
  auto r = run_process({"git", "check-ignore", "--no-index", "-z", "--stdin"}, input, t.path(), peer_env(home));
  // check-ignore exits 0 when it reports some path as ignored and 1 when it reports none, so both
  // mean success here.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "git check-ignore failed";
  std::set<std::string> ignored_by_git;
  for (const auto& p : split_nul(r.out)) ignored_by_git.insert(p);
  std::set<std::string> want;
  // Each path is looked up by its real name before the backslash swap, so the corpus file
  // "back\slash" is matched by git as written and then kept as "back/slash".
  for (std::string p : all)
    if (!ignored_by_git.count(p)) {
      for (char& c : p)
        if (c == '\\') c = '/';
      want.insert(p);
    }
  return want;
}

// The listing of `t` without git's own folder (which git never shows; a
// negated "*/" makes the listing show it).
std::set<std::string> listed_outside_git(const TempTree& t) {
  std::set<std::string> got;
  for (const auto& p : list_sets(t.path()).all)
    if (p != ".git" && p.rfind(".git/", 0) != 0) got.insert(p);
  return got;
}

// Creates `files` in `t` and returns them with every folder on their way.
std::set<std::string> make_files(TempTree& t, const std::vector<std::string>& files) {
  std::set<std::string> all;
  for (const auto& f : files) {
    t.file(f);
    // Adds the prefix before each '/': "doc/x/y/c.pdf" adds "doc", "doc/x" and "doc/x/y"; the set
    // keeps shared folders once.
    for (std::size_t s = f.find('/'); s != std::string::npos; s = f.find('/', s + 1)) all.insert(f.substr(0, s));
    all.insert(f);
  }
  return all;
}

TEST(GitignorePatterns, AgreeWithGitCheckIgnore) {
  TempTree home;
  // Counts from 1 so a failure message names the set by its position in kPatternSets.
  int set_no = 0;
  for (const auto& set : kPatternSets) {
    ++set_no;
    TempTree t;
    git_init(t, home);
    auto all = make_files(t, {std::begin(kCorpusFiles), std::end(kCorpusFiles)});
    // Rule files are written after make_files, so they are not in `all` and git is never asked
    // about them.
    t.file(".gitignore", set.root_rules);
    for (const auto& [dir, rules] : set.nested) t.file(dir + "/.gitignore", rules);
    EXPECT_EQ(listed_outside_git(t), visible_to_git(t, all, home)) << "pattern set " << set_no << ":\n"
                                                                   << set.root_rules;
  }
}

// Repeated "**/" against deep paths once took exponential time per entry (a
// listing of a 25-deep tree did not finish). git's own matcher is still
// exponential there, so on the deep tree git reads the same rules with each
// run of "**/" written once, which means the same; on a shallow tree it reads
// the hostile file itself.
TEST(GitignorePatterns, RepeatedDoubleStarsListLikeGit) {
  auto rules = [](int repeat) {
    std::string stars;
    for (int i = 0; i < repeat; ++i) stars += "**/";
    return stars + "[z]\n" + stars + "e/" + stars + "*.txt\n!" + stars + "d/**/e/" + stars + "zz.txt\n";
  };
  for (int depth : {6, 25}) {
    TempTree home, t;
    git_init(t, home);
    std::vector<std::string> files;
    std::string deep;
    // The path alternates "d/" and "e/" per level; z, y and zz.txt are placed at every fourth
    // level and at the last four, which for depth 6 means levels 3 to 6.
    for (int level = 1; level <= depth; ++level) {
      deep += level % 2 ? "d/" : "e/";
      if (level % 4 == 0 || level >= depth - 3) {
        files.push_back(deep + "z");
        files.push_back(deep + "y");
        files.push_back(deep + "zz.txt");
      }
    }
    // Adds one more "e" folder below the deepest level, holding a file named "last".
    files.push_back(deep + "e/last");
    auto all = make_files(t, files);
    t.file(".gitignore", rules(12));
    // The listing must be taken before the rule file is rewritten on the next line; for depth 6
    // git reads the 12-fold rules unchanged.
    auto got = listed_outside_git(t);
    if (depth > 6) t.file(".gitignore", rules(1));
    EXPECT_EQ(got, visible_to_git(t, all, home)) << "depth " << depth;
  }
}

// The third argument turns on path mode, where "*", "?" and classes stop at '/': "a*" against
// "a/b" fails with it and matches without it.
TEST(GitignorePatterns, WildmatchCorners) {
  // Cases from the pattern format's definition that a tree cannot show
  // (paths holding "/" matched directly).
  struct Case {
    const char* pattern;
    const char* text;
    bool pathname;
    bool match;
  } cases[] = {
      {"a/**/b", "a/b", true, true},         {"a/**/b", "a/x/y/b", true, true},   {"a/*/b", "a/x/y/b", true, false},
      {"**/b", "b", true, true},             {"a/**", "a/", true, true},          {"a/**", "a", true, false},
      {"a*", "a/b", true, false},            {"a*", "a/b", false, true},          {"a?b", "a/b", true, false},
      {"[a/]b", "/b", true, false},          {"[!a]", "/", false, true},          {"[a-c]", "b", false, true},
      {"[\\]]", "]", false, true},           {"\\*", "*", false, true},           {"\\*", "x", false, false},
      {"[[:space:]]", "\t", false, true},    {"[[:xdigit:]]", "G", false, false}, {"x[", "x[", false, false},
      {"a**b", "a/x/b", true, false},        {"a**b", "axxb", true, true},
      // Consecutive "**/" collapse to one, in every place they may stand.
      {"**/**/**/b", "b", true, true},       {"**/**/**/b", "x/y/b", true, true},   {"**/**/b", "xb", true, false},
      {"a/**/**/b", "a/b", true, true},      {"a/**/**/**/b", "a/x/y/z/b", true, true},
      {"a/**/**/b", "ab", true, false},      {"a/**/**/b", "a/xb", true, false},    {"a/**/**", "a/x/y", true, true},
      {"**/**", "x/y", true, true},          {"**/**/", "x/", true, true},          {"**/**/", "x", true, false},
      {"**/**/[z]", "a/b/z", true, true},    {"**/**/[z]", "a/b/y", true, false},
      // "**" next to other text is one "*"; "**\/" still crosses folders.
      {"x/**y/**/b", "x/zy/b", true, true},  {"x/**y/**/b", "x/z/y/b", true, false},
      {"**\\/b", "x/y/b", true, true},       {"**\\/b", "b", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ignore::wildmatch(c.pattern, c.text, c.pathname), c.match) << c.pattern << " vs " << c.text;
  EXPECT_EQ(ignore::Wildmatch::compile("a/**/**/**/**/b", true).size(),
            ignore::Wildmatch::compile("a/**/b", true).size());
}

TEST(GitignorePatterns, ParseReportsPatternsThatCanNeverMatch) {
  auto f = ignore::IgnoreFile::parse("ok\n[abc\nfoo\\\n[[:nope:]]\n[x]\n");
  ASSERT_EQ(f.errors().size(), 3u);
  EXPECT_EQ(f.errors()[0].line, 2u);
  EXPECT_EQ(f.errors()[0].pattern, "[abc");
  EXPECT_EQ(f.errors()[0].reason, "unclosed character class; missing ']'");
  EXPECT_EQ(f.errors()[1].reason, "dangling '\\'");
  EXPECT_EQ(f.errors()[2].reason, "invalid character class");
}

// ---- whole walks against ripgrep ----

struct TreeGen {
  // Every choice comes from an mt19937 seeded per test case, so a failing seed reproduces the same
  // tree and rules.
  std::mt19937 rng;
  explicit TreeGen(unsigned seed) : rng(seed) {}
  // Gives a value in [0, n) by modulo; n must be positive.
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  static constexpr const char* kDirNames[] = {"a", "b", "src", "build", "tmp", "data", "cache", "node_modules",
                                              ".cfg", ".hidden", "lib", "sub", "docs"};
  static constexpr const char* kFileNames[] = {"x.log", "keep.log", "y.txt", "z.md", "a", "b", "c1", "cx",
                                               ".hidden", "y.md", ".cfg", "tmp", "main.c", ".env"};
  static constexpr const char* kRules[] = {
      "*.log",  "!keep.log", "build/",   "/src",   "tmp",        "*.md",    "!*.md",   "!.hidden", "!.cfg/",
      "!.cfg",  "data/*.txt", "**/cache", "node_modules/", "a/**/b", "!z.md", "y.*", "[ab]", "c?",
      "!build/", "src/*.c", "/a", "b/",   "!tmp",   "*.txt",      "!data/",  ".hidden", "lib",     "!lib/keep.log",
      "docs/**/*.md", "!.env", "sub/", "!sub/", "**/tmp/*.log", "[!xz]*.md", "c[0-9]",
      "!**/keep.log", "*/z.md", "/*/y.txt", "**/data/*.log", "docs/", "!docs/*.md", "x.lo?", "[xy].*",
      "\\!*.md", "*.md  ", "build/**/*.c", "!/a"};

  // Writes one to four rules drawn with repeats allowed, so a file may hold duplicate or
  // contradicting lines.
  std::string rules() {
    std::string out;
    int n = 1 + pick(4);
    for (int i = 0; i < n; ++i) out += std::string(kRules[pick(std::size(kRules))]) + "\n";
    return out;
  }

  void fill(const TempTree& t, const std::string& dir, int depth) {
    std::string prefix = dir.empty() ? "" : dir + "/";
    // Every folder gets a zz_marker file, a name no entry in kRules matches, so a marker in rg's
    // file list shows that rg entered its folder.
    t.file(prefix + "zz_marker");
    if (chance(25)) t.file(prefix + ".gitignore", rules());
    if (chance(15)) t.file(prefix + ".ignore", rules());
    // Nested .git folders appear only below the listed root, never at depth 0.
    if (depth > 0 && chance(8)) t.dir(prefix + ".git");
    std::set<std::string> used;
    int n = 2 + pick(5);
    for (int i = 0; i < n; ++i) {
      // Folders are made only above depth 4, which bounds the recursion.
      bool make_dir = depth < 4 && chance(35);
      std::string name = make_dir ? kDirNames[pick(std::size(kDirNames))] : kFileNames[pick(std::size(kFileNames))];
      // A name already used in this folder skips the slot, so a folder may get fewer than n
      // entries; the set also stops a file and a folder sharing a name such as "tmp" or ".cfg".
      if (!used.insert(name).second) continue;
      if (make_dir) {
        t.dir(prefix + name);
        fill(t, prefix + name, depth + 1);
      } else {
        // Files get zero to two bytes, so some are empty.
        t.file(prefix + name, std::string(static_cast<std::size_t>(pick(3)), 'x'));
      }
    }
    // A link named "ln" points back to the parent folder, so both walkers must treat the loop
    // alike; rg runs without -L and does not follow it.
    if (chance(10) && used.insert("ln").second) t.link(prefix + "ln", "..");
  }
};

TEST(WalkAgainstRipgrep, SameFilesAndFoldersOnGeneratedTrees) {
  TempTree home;
  // FH_WALK_PEER_SEEDS widens the search when the walker changes.
  const char* env = std::getenv("FH_WALK_PEER_SEEDS");
  // Without the variable 60 seeds run; a value strtoul reads as 0 runs none.
  unsigned seeds = env ? static_cast<unsigned>(std::strtoul(env, nullptr, 10)) : 60;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    TreeGen gen(seed);
    TempTree t;  // the outer folder: an ancestor of the listed root
    // Repository markers and rule files in the outer folder sit above the listed root, so both
    // tools must treat ancestor rules alike.
    if (gen.chance(40)) t.dir(".git");
    if (gen.chance(40)) t.file(".gitignore", gen.rules());
    if (gen.chance(40)) t.file(".ignore", gen.rules());
    t.dir("r");
    if (gen.chance(30)) t.dir("r/.git");
    gen.fill(t, "r", 0);
    std::string root = t.at("r");

    // Turns off rg's config file, global gitignore and .git/info/exclude, and uses one thread with
    // NUL-separated output; the root is passed as an absolute path, so each printed path starts
    // with root + "/".
    auto rg = run_process({"rg", "--files", "--no-config", "--no-ignore-global", "--no-ignore-exclude", "-j1", "-0", root},
                          "", "", peer_env(home));
    ASSERT_TRUE(rg.status == 0 || rg.status == 1) << "rg failed";
    std::set<std::string> rg_files, rg_dirs;
    for (const auto& p : split_nul(rg.out)) {
      ASSERT_EQ(p.rfind(root + "/", 0), 0u) << p;
      std::string rel = p.substr(root.size() + 1);
      rg_files.insert(rel);
      auto slash = rel.rfind('/');
      // "sub/zz_marker" yields the folder "sub"; the root's own marker has no slash and adds no
      // folder.
      if (rel.substr(slash == std::string::npos ? 0 : slash + 1) == "zz_marker" && slash != std::string::npos)
        rg_dirs.insert(rel.substr(0, slash));
    }
    auto ours = list_sets(root);
    // rg_files also holds the markers and any rule files rg shows, so the listing must show them
    // as files too.
    EXPECT_EQ(ours.files, rg_files) << "seed " << seed;
    EXPECT_EQ(ours.dirs, rg_dirs) << "seed " << seed;
  }
}

}  // namespace
}  // namespace fh::library
