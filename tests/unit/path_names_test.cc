// Names from path texts and Unicode lower-casing.
#include "library/path_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/unicode_case.h"

namespace fh::library {
namespace {

std::string show(std::optional<std::string_view> v) { return v ? "<" + std::string(*v) + ">" : "none"; }

TEST(PathNames, LastComponentAndExtension) {
  struct Case {
    std::string path, last, ext;
  };
  const Case cases[] = {
      {"", "none", "none"},
      {"/", "none", "none"},
      {".", "none", "none"},
      {"./", "none", "none"},
      {"..", "none", "none"},
      {"/a/..", "none", "none"},
      {"a/../..", "none", "none"},
      {"/Users/me/notes.md", "<notes.md>", "<md>"},
      {"/Users/me/Notes/", "<Notes>", "none"},   // a final "/" names the final folder
      {"/Users/me/Notes/.", "<Notes>", "none"},  // so does "/."
      {"/Users/me/Notes//./", "<Notes>", "none"},
      {"//a//b//", "<b>", "none"},
      {"a", "<a>", "none"},
      {"./a.txt", "<a.txt>", "<txt>"},
      {"notes.tar.md", "<notes.tar.md>", "<md>"},  // only after the last dot
      {"/x/.md", "<.md>", "none"},                 // a hidden name has no extension
      {"/x/.hidden.md", "<.hidden.md>", "<md>"},
      {"/x/name.", "<name.>", "<>"},  // a final dot: the empty extension
      {"/x/..md", "<..md>", "<md>"},
      {"/x.d/readme", "<readme>", "none"},  // dots in folders do not count
      {"/x/a\\b.MD", "<a\\b.MD>", "<MD>"},  // "\" is an ordinary character
      {"/x/...", "<...>", "<>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(last_component(c.path)), c.last) << c.path;
    EXPECT_EQ(show(extension(c.path)), c.ext) << c.path;
  }
}

TEST(PathNames, ParentPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/r/a/b.md", "/r/a"},
      {"/r/a//b/", "/r/a"},
      {"/r/./a/./", "/r"},
      {"/r/a/.", "/r"},
      {"a", ""},
      {"a/b", "a"},
      {"./a", "."},
      {"/a", "/"},
      {"/", "/"},
      {"", ""},
      {"r//x", "r"},
      {"/r/x/../y", "/r/x/.."},
  };
  for (const auto& [path, parent] : cases) EXPECT_EQ(parent_path(path), parent) << path;
}

TEST(PathNames, NamesFolderRoot) {
  for (const char* rel : {"", ".", "./", "./.", ".//.", "././", "./////."}) EXPECT_TRUE(names_folder_root(rel)) << rel;
  for (const char* rel : {"a", "./a", "..", "...", ".a", "a/.", "/", "/.", " ", ".\\"})
    EXPECT_FALSE(names_folder_root(rel)) << rel;
}

TEST(UnicodeCase, FullLowerCasing) {
  EXPECT_EQ(platform::utf8_to_lower("MarkDown"), "markdown");
  EXPECT_EQ(platform::utf8_to_lower("MAR\xE2\x84\xAA"
                                    "DOWN"),
            "markdown");                                        // KELVIN SIGN lowers to "k"
  EXPECT_EQ(platform::utf8_to_lower("\xC4\xB0"), "i\xCC\x87");  // I WITH DOT ABOVE: two characters
  EXPECT_EQ(platform::utf8_to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(platform::utf8_to_lower(""), "");
  EXPECT_EQ(platform::utf8_to_lower("m\xC3"), std::nullopt);  // not UTF-8
  EXPECT_EQ(platform::utf8_to_lower(std::string("m\0d", 3)), std::nullopt);
}

}  // namespace
}  // namespace fh::library
