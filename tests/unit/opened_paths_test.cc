// The opened paths: which command-line arguments count, read from a running process too.
#include "shell/opened_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/support/scratch_dir.h"

namespace fh::shell {
namespace {

using Strings = std::vector<std::string>;

// Runs the filter from inside `dir`, so relative arguments resolve there.
Strings filter_in(const std::string& dir, const Strings& args) {
  // The working directory belongs to the whole process, so the old one is saved and put back after
  // the call; without that, later cases and tests would resolve their paths inside the scratch
  // folder.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  Strings out = opened_path_arg_filter(args);
  std::filesystem::current_path(old);
  return out;
}

// The table pins down the filter. Anything that starts with a hyphen counts as an option even when
// a file of that name exists, so only the ./ spelling survives. Kept arguments come back exactly
// as written and in input order, duplicates included. A link counts only when its target exists.
TEST(OpenedPathArgFilter, KeepsExistingPathsAsWrittenInOrder) {
  testing::ScratchDir dir;
  dir.write("notes.md", "# notes");
  dir.write("sub/deep.md", "x");
  dir.mkdirs("folder");
  dir.write("-dash.md", "x");
  std::filesystem::create_symlink(dir / "notes.md", dir / "link.md");
  std::filesystem::create_symlink(dir / "gone.md", dir / "dangling.md");
  const std::string abs = dir / "notes.md";

  struct Case {
    const char* what;
    Strings args;
    Strings expected;
  };
  const Case cases[] = {
      {"options are skipped", {"--verbose", "-v", "notes.md"}, {"notes.md"}},
      {"a hyphen-named file is skipped too", {"-dash.md", "./-dash.md"}, {"./-dash.md"}},
      {"relative stays relative", {"notes.md", "./sub/../notes.md"}, {"notes.md", "./sub/../notes.md"}},
      {"absolute stays absolute", {abs}, {abs}},
      {"missing is skipped", {"missing.md", "notes.md"}, {"notes.md"}},
      {"folders are taken", {"folder", "folder/"}, {"folder", "folder/"}},
      {"duplicates stay, order stays",
       {"sub/deep.md", "notes.md", "sub/deep.md"},
       {"sub/deep.md", "notes.md", "sub/deep.md"}},
      {"empty argument is skipped", {"", "notes.md"}, {"notes.md"}},
      {"links are followed", {"link.md", "dangling.md"}, {"link.md"}},
      {"not UTF-8 is skipped", {std::string("\xff.md")}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_in(dir.path(), c.args), c.expected) << c.what;
}

TEST(ProcessArguments, SplitsTheNulSeparatedCommandLine) {
  testing::ScratchDir dir;
  // The explicit length 33 keeps the embedded NULs, where a plain literal would stop at the first
  // one. The empty field between two NULs stays an argument, while the final NUL only ends the
  // last argument.
  std::string file = dir.write("cmdline", std::string("/usr/bin/fernhollow\0a.md\0\0b c.md\0", 33));
  auto args = process_arguments(file);
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(*args, (Strings{"/usr/bin/fernhollow", "a.md", "", "b c.md"}));

  // A file that cannot be read gives no value, not an empty list.
  EXPECT_FALSE(process_arguments(dir / "absent").has_value());
}

TEST(ProcessArguments, ReadsTheRunningProcess) {
  auto args = process_arguments();
  ASSERT_TRUE(args.has_value());
  ASSERT_FALSE(args->empty());
  // Called without a file, it reads this test's own command line, whose first entry is the test
  // binary's path.
  EXPECT_NE(args->front().find("opened_paths_test"), std::string::npos);
}

}  // namespace
}  // namespace fh::shell
