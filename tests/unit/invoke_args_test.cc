// Reading page-call arguments: the texts the page sees when an argument
// cannot be read, and the two forms of a folder handle.
#include "platform/core/invoke_args.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "library/handle_args.h"

namespace fh {
namespace {

namespace json = boost::json;
using platform::InvokeBody;

// boost::json::parse throws on malformed text, so every argument string in these tests must be
// valid JSON.
InvokeBody body(std::string_view json_text) { return InvokeBody(json::parse(json_text)); }
// Builds the raw-bytes form of a call body; its contents are irrelevant, since each reader rejects
// that form outright.
InvokeBody bytes_body() { return InvokeBody(std::vector<std::uint8_t>{1, 2, 3}); }

// arg_string looks the key up in the top-level object and returns its string. Other keys are
// ignored whatever their type, including the array under "more".
TEST(ArgString, ReadsTheStringUnderItsKeyAndIgnoresOthers) {
  auto got = platform::arg_string(body(R"({"extra":1,"path":"a/b.md","more":[]})"), "path", "fs_stat_path");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, "a/b.md");
  // Escapes and non-ASCII text arrive as their UTF-8 bytes.
  got = platform::arg_string(body(R"({"path":"caf\u00e9\n\"q\""})"), "path", "fs_stat_path");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "caf\xC3\xA9\n\"q\"");
}

// Every error is "invalid args `key` for command `cmd`: " followed by a reason. Key lookup is
// case-sensitive, so "Path" counts as missing. A wrong type is reported with its name and, for
// scalars, its value. An integer prints in full, even 18446744073709551615. A float keeps ".0" for
// 2.0 and prints 1e300 as "1e+300". A payload that is not an object reads as a missing key.
TEST(ArgString, ErrorTexts) {
  struct Case {
    const char* args;
    const char* text;
  } cases[] = {
      {R"({})", "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path"},
      {R"({"Path":"x"})",
       "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path"},
      {R"({"path":5})", "invalid args `path` for command `fs_stat_path`: invalid type: integer `5`, expected a string"},
      {R"({"path":-5})",
       "invalid args `path` for command `fs_stat_path`: invalid type: integer `-5`, expected a string"},
      {R"({"path":18446744073709551615})",
       "invalid args `path` for command `fs_stat_path`: invalid type: integer `18446744073709551615`, expected a "
       "string"},
      {R"({"path":1.5})",
       "invalid args `path` for command `fs_stat_path`: invalid type: floating point `1.5`, expected a string"},
      {R"({"path":2.0})",
       "invalid args `path` for command `fs_stat_path`: invalid type: floating point `2.0`, expected a string"},
      {R"({"path":1e300})",
       "invalid args `path` for command `fs_stat_path`: invalid type: floating point `1e+300`, expected a string"},
      {R"({"path":null})", "invalid args `path` for command `fs_stat_path`: invalid type: null, expected a string"},
      {R"({"path":true})",
       "invalid args `path` for command `fs_stat_path`: invalid type: boolean `true`, expected a string"},
      {R"({"path":false})",
       "invalid args `path` for command `fs_stat_path`: invalid type: boolean `false`, expected a string"},
      {R"({"path":["a"]})",
       "invalid args `path` for command `fs_stat_path`: invalid type: sequence, expected a string"},
      {R"({"path":{"a":1}})", "invalid args `path` for command `fs_stat_path`: invalid type: map, expected a string"},
      // A payload that is JSON but not an object holds no keys.
      {R"(["path"])", "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path"},
      {R"("path")", "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path"},
      {R"(null)", "invalid args `path` for command `fs_stat_path`: command fs_stat_path missing required key path"},
  };
  // ASSERT_FALSE runs first because error() is read only after the call is known to have failed.
  for (const auto& c : cases) {
    auto got = platform::arg_string(body(c.args), "path", "fs_stat_path");
    ASSERT_FALSE(got) << c.args;
    EXPECT_EQ(got.error(), c.text) << c.args;
  }
  // A bytes payload has its own reason naming both the command and the key, distinct from a
  // missing key.
  auto got = platform::arg_string(bytes_body(), "path", "fs_stat_path");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "invalid args `path` for command `fs_stat_path`: command fs_stat_path expected a value for key path but "
            "the IPC call used a bytes payload");
}

// arg_optional_string succeeds with an empty optional when the key is missing or null. Any string,
// the empty one included, comes back as a value. Any other type fails with the same text
// arg_string gives, and a bytes payload still fails rather than reading as absent.
TEST(ArgOptionalString, MissingOrNullIsAbsentAnythingElseMustBeText) {
  auto absent = platform::arg_optional_string(body(R"({})"), "baseDir", "render_markdown");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  auto null = platform::arg_optional_string(body(R"({"baseDir":null})"), "baseDir", "render_markdown");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->has_value());
  auto text = platform::arg_optional_string(body(R"({"baseDir":"/docs"})"), "baseDir", "render_markdown");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value(), "/docs");
  auto empty = platform::arg_optional_string(body(R"({"baseDir":""})"), "baseDir", "render_markdown");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->value(), "");
  auto number = platform::arg_optional_string(body(R"({"baseDir":7})"), "baseDir", "render_markdown");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(),
            "invalid args `baseDir` for command `render_markdown`: invalid type: integer `7`, expected a string");
  auto bytes = platform::arg_optional_string(bytes_body(), "baseDir", "render_markdown");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `baseDir` for command `render_markdown`: command render_markdown expected a value for key "
            "baseDir but the IPC call used a bytes payload");
}

// A string is described as "string " plus the value in quotes, with quote, backslash and newline
// escaped. This is the form the folder-handle error uses when it is given a bare string.
TEST(DescribeJsonValue, StringsAreQuotedWithEscapes) {
  EXPECT_EQ(platform::describe_json_value(json::value("x")), "string \"x\"");
  EXPECT_EQ(platform::describe_json_value(json::value("a\"b\\c\n")), R"(string "a\"b\\c\n")");
  EXPECT_EQ(platform::describe_json_value(json::value("")), "string \"\"");
}

// deserialize_folder_handle accepts an object with id, path and name in any order, or an array
// holding exactly those three strings in that order. In the object form, extra keys are ignored
// even when they are null, and matching is case-sensitive, so "ID" is not id.
TEST(FolderHandleArg, ObjectAndArrayFormsReadAlike) {
  const char* forms[] = {
      R"({"folder":{"id":"6f1c","path":"/Users/me/Notes","name":"Notes"}})",
      R"({"folder":{"name":"Notes","path":"/Users/me/Notes","id":"6f1c"}})",
      R"({"folder":{"id":"6f1c","path":"/Users/me/Notes","name":"Notes","extra":5,"ID":null}})",
      R"({"folder":["6f1c","/Users/me/Notes","Notes"]})",
  };
  // Every form must yield the same three fields, so neither form carries information the other
  // lacks.
  for (const char* form : forms) {
    auto handle = library::deserialize_folder_handle(body(form), "folder", "fs_list_files");
    ASSERT_TRUE(handle) << form << ": " << handle.error();
    EXPECT_EQ(handle->id, "6f1c") << form;
    EXPECT_EQ(handle->path, "/Users/me/Notes") << form;
    EXPECT_EQ(handle->name, "Notes") << form;
  }
}

// The order of checks decides which single reason is reported. In {"name":["x"],"id":true}, name
// comes first among the members, so "sequence" is reported rather than id's boolean. In ["i",2],
// the second element's type is reported before the short length. Any fourth array element gives
// the "fewer elements" text whatever its type, and a value that is neither object nor array names
// "struct FolderHandle".
TEST(FolderHandleArg, ErrorTexts) {
  const std::string prefix = "invalid args `folder` for command `fs_list_files`: ";
  struct Case {
    const char* args;
    const char* reason;
  } cases[] = {
      {R"({})", "command fs_list_files missing required key folder"},
      {R"({"Folder":{"id":"i","path":"p","name":"n"}})", "command fs_list_files missing required key folder"},
      // Object form: the first missing field in the order id, path, name.
      {R"({"folder":{}})", "missing field `id`"},
      {R"({"folder":{"id":"i","name":"n"}})", "missing field `path`"},
      {R"({"folder":{"id":"i","path":"p"}})", "missing field `name`"},
      {R"({"folder":{"name":"n","path":"p"}})", "missing field `id`"},
      {R"({"folder":{"id":"i","path":"p","Name":"n"}})", "missing field `name`"},
      // A known field that is not a string; checked member by member, before missing fields.
      {R"({"folder":{"id":"i","path":5,"name":"n"}})", "invalid type: integer `5`, expected a string"},
      {R"({"folder":{"path":null}})", "invalid type: null, expected a string"},
      {R"({"folder":{"name":["x"],"id":true}})", "invalid type: sequence, expected a string"},
      // Array form.
      {R"({"folder":[]})", "invalid length 0, expected struct FolderHandle with 3 elements"},
      {R"({"folder":["i","p"]})", "invalid length 2, expected struct FolderHandle with 3 elements"},
      {R"({"folder":["i","p","n","x"]})", "invalid length 4, expected fewer elements in array"},
      {R"({"folder":["i","p","n",7]})", "invalid length 4, expected fewer elements in array"},
      {R"({"folder":["i",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"folder":["i","p",{}]})", "invalid type: map, expected a string"},
      // Neither object nor array.
      {R"({"folder":null})", "invalid type: null, expected struct FolderHandle"},
      {R"({"folder":true})", "invalid type: boolean `true`, expected struct FolderHandle"},
      {R"({"folder":3})", "invalid type: integer `3`, expected struct FolderHandle"},
      {R"({"folder":0.5})", "invalid type: floating point `0.5`, expected struct FolderHandle"},
      {R"({"folder":"/Users/me/Notes"})", "invalid type: string \"/Users/me/Notes\", expected struct FolderHandle"},
  };
  for (const auto& c : cases) {
    auto handle = library::deserialize_folder_handle(body(c.args), "folder", "fs_list_files");
    ASSERT_FALSE(handle) << c.args;
    // Only the reason varies between rows; the prefix naming the key and the command is fixed.
    EXPECT_EQ(handle.error(), prefix + c.reason) << c.args;
  }
  // A bytes payload is rejected before either handle form is tried, using the same reason text as
  // the argument readers.
  auto bytes = library::deserialize_folder_handle(bytes_body(), "folder", "fs_list_files");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), prefix +
                               "command fs_list_files expected a value for key folder but the IPC call used a bytes "
                               "payload");
}

}  // namespace
}  // namespace fh
