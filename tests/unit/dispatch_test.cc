// The command dispatcher: which names it takes, the argument errors the page
// sees, take_opened_paths, and that it never waits for a command's work.
#include "shell/dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>

#include "library/file_ops.h"
#include "support/storage_testing.h"

namespace fh::shell {
namespace {

namespace json = boost::json;
using testing::call;
using testing::make_app;

// Test arguments are written as JSON text and parsed into an invoke body. The non-error overload
// of json::parse throws on malformed text, so every literal here must be valid JSON.
platform::InvokeBody args(std::string_view text) { return platform::InvokeBody(json::parse(text)); }

// This builds the exact reply for an absent required key. The key and the command each appear
// twice, once in backticks and once plain. For example, ("fs_stat_path", "path") gives "invalid
// args `path` for command `fs_stat_path`: command fs_stat_path missing required key path".
std::string missing_key(std::string_view command, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}

TEST(DispatchCommand, NamesMustMatchExactly) {
  auto app = make_app();
  // Each of these differs from a real name in only one way: case, surrounding space, a cut or
  // added character, hyphens, a prefix, a trailing newline, or an embedded NUL. The NUL case is
  // built with an explicit length of 13, since a plain literal would end at the NUL.
  const std::string not_taken[] = {
      "FS_READ_FILE",
      "fs_read_file ",
      " fs_read_file",
      "Fs_read_file",
      "fs_read",
      "fs_read_file_",
      "fs-read-file",
      "TAKE_OPENED_PATHS",
      "take_opened_paths ",
      "",
      "plugin:fs|fs_read_file",
      std::string("fs_read_file\0", 13),
      "fs_read_file\n",
      "render_markdow",
  };
  for (const auto& name : not_taken) {
    auto out = call(app, name, args("{}"));
    // Here taken is false, meaning the dispatcher declined the call. The "{}" payload plays no
    // part, because no name matches.
    EXPECT_FALSE(out.taken) << "took '" << name << "'";
  }
}

TEST(DispatchCommand, EveryCommandIsTakenAndReadsItsFirstArgumentFirst) {
  auto app = make_app();
  struct Case {
    const char* command;
    const char* first_key;
  } cases[] = {
      {"fs_register_folder", "path"},    {"fs_list_files", "folder"},       {"fs_read_file", "folder"},
      {"fs_write_file", "folder"},       {"fs_compute_hash", "folderPath"}, {"fs_create_file", "folder"},
      {"fs_create_folder", "folder"},    {"fs_rename_file", "folder"},      {"fs_move_file", "fromFolder"},
      {"fs_delete_file", "folder"},      {"fs_rename_path", "from"},        {"fs_stat_path", "path"},
      {"fs_read_file_abs", "path"},      {"fs_read_binary_abs", "path"},    {"fs_watch_folder", "folderId"},
      {"fs_unwatch_folder", "folderId"}, {"render_markdown", "markdown"},
  };
  for (const auto& c : cases) {
    // An object holding only an unrelated key fails every command on the first key it reads. The
    // reply therefore names that key, and the call counts as taken but not ok.
    auto out = call(app, c.command, args(R"({"unrelated":1})"));
    EXPECT_TRUE(out.taken) << c.command;
    EXPECT_FALSE(out.ok) << c.command;
    EXPECT_EQ(out.text, missing_key(c.command, c.first_key));
  }
}

TEST(DispatchCommand, ArgumentsAreReadInDeclaredOrderAndTheFirstBadOneIsReported) {
  auto app = make_app();
  // This is a well-formed handle. Each case below fails while its arguments are being read, so the
  // handle's path is never used.
  const char* handle = R"({"id":"i","path":"/nonexistent-root","name":"n"})";
  // The helper puts the handle under "folder" and appends rest, which must be empty or start with
  // a comma.
  auto with_handle = [&](std::string rest) { return std::string(R"({"folder":)") + handle + rest + "}"; };
  // Keys are checked in declared order, and reading stops at the first bad one. In the first
  // fs_move_file case, the other keys hold integers, yet the missing fromFolder is what gets
  // reported. A two-element array handle gives a length message because the array form needs id,
  // path and name.
  struct Case {
    const char* command;
    std::string args;
    std::string text;
  } cases[] = {
      {"fs_write_file", R"({"path":"a.md","content":"x"})", missing_key("fs_write_file", "folder")},
      {"fs_write_file", with_handle(R"(,"content":"x")"), missing_key("fs_write_file", "path")},
      {"fs_write_file", with_handle(R"(,"path":"a.md")"), missing_key("fs_write_file", "content")},
      {"fs_write_file", with_handle(R"(,"path":"a.md","content":5)"),
       "invalid args `content` for command `fs_write_file`: invalid type: integer `5`, expected a string"},
      {"fs_move_file", R"({"fromPath":1,"toFolder":2,"toPath":3})", missing_key("fs_move_file", "fromFolder")},
      {"fs_move_file", std::string(R"({"fromFolder":)") + handle + R"(,"toPath":"b"})",
       missing_key("fs_move_file", "fromPath")},
      {"fs_move_file", std::string(R"({"fromFolder":)") + handle + R"(,"fromPath":"a","toFolder":["i","p"]})",
       "invalid args `toFolder` for command `fs_move_file`: invalid length 2, expected struct FolderHandle with 3 "
       "elements"},
      {"fs_move_file", std::string(R"({"fromFolder":)") + handle + R"(,"fromPath":"a","toFolder":)" + handle + "}",
       missing_key("fs_move_file", "toPath")},
      {"fs_rename_file", with_handle(R"(,"from":"a")"), missing_key("fs_rename_file", "to")},
      {"fs_compute_hash", R"({"folderPath":"/a"})", missing_key("fs_compute_hash", "relPath")},
      {"fs_watch_folder", R"({"folderId":"x"})", missing_key("fs_watch_folder", "path")},
      {"render_markdown", R"({"markdown":"# x"})", missing_key("render_markdown", "format")},
      {"render_markdown", R"({"markdown":"# x","format":"html","baseDir":5})",
       "invalid args `baseDir` for command `render_markdown`: invalid type: integer `5`, expected a string"},
      {"fs_stat_path", R"({"path":5})",
       "invalid args `path` for command `fs_stat_path`: invalid type: integer `5`, expected a string"},
      {"fs_read_file", R"({"path":"a.md"})", missing_key("fs_read_file", "folder")},
      {"fs_read_file", with_handle(""), missing_key("fs_read_file", "path")},
      {"fs_list_files", R"({"folder":{"id":"i","path":"/p"}})",
       "invalid args `folder` for command `fs_list_files`: missing field `name`"},
      // A payload that is JSON but not an object holds no keys.
      {"fs_read_file", "[1,2,3]", missing_key("fs_read_file", "folder")},
      {"render_markdown", "null", missing_key("render_markdown", "markdown")},
  };
  for (const auto& c : cases) {
    auto out = call(app, c.command, args(c.args));
    // ASSERT stops the loop at an untaken command, where the text comparison would mean nothing.
    ASSERT_TRUE(out.taken) << c.command;
    EXPECT_FALSE(out.ok) << c.command << " " << c.args;
    EXPECT_EQ(out.text, c.text) << c.command << " " << c.args;
  }
}

TEST(DispatchCommand, BytesPayloadIsRefusedForTheFirstKey) {
  auto app = make_app();
  // These raw bytes spell "{}" but are not read as JSON. The first key a command reads reports the
  // bytes payload, so fs_read_file names folder and fs_stat_path names path.
  auto bytes = [] { return platform::InvokeBody(std::vector<std::uint8_t>{'{', '}'}); };
  auto out = call(app, "fs_read_file", bytes());
  ASSERT_TRUE(out.taken);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text,
            "invalid args `folder` for command `fs_read_file`: command fs_read_file expected a value for key folder "
            "but the IPC call used a bytes payload");
  out = call(app, "fs_stat_path", bytes());
  EXPECT_EQ(out.text,
            "invalid args `path` for command `fs_stat_path`: command fs_stat_path expected a value for key path but "
            "the IPC call used a bytes payload");
}

TEST(DispatchCommand, OptionalBaseDirMayBeMissingOrNull) {
  auto app = make_app();
  // An absent baseDir and an explicit null must both pass argument reading. Only the absence of an
  // "invalid args" prefix is checked, since rfind at 0 tests for a prefix; the rendering result
  // itself does not matter here.
  for (const char* a :
       {R"({"markdown":"# t","format":"html"})", R"({"markdown":"# t","format":"html","baseDir":null})"}) {
    auto out = call(app, "render_markdown", args(a));
    ASSERT_TRUE(out.taken);
    EXPECT_EQ(out.text.rfind("invalid args", 0), std::string::npos) << a << " gave " << out.text;
  }
}

TEST(DispatchCommand, RunsTheCommandAndIgnoresExtraKeys) {
  testing::TempDir dir;
  auto app = make_app();
  // The "color" key in the handle and the "x" key in the body are extra, and each command ignores
  // them.
  json::object folder{{"id", "f"}, {"path", dir.path()}, {"name", "n"}, {"color", "red"}};
  auto written = call(app, "fs_write_file",
                      json::value{{"folder", folder}, {"path", "notes/a.md"}, {"content", "# Title\n"}, {"x", 1}});
  ASSERT_TRUE(written.ok) << written.text;
  // fs_write_file replies with the written file's SHA-256 as a JSON string. That digest is
  // computed here from the file on disk, and fs_compute_hash on the same path must give identical
  // text. The null "folder" in that call is just another extra key.
  const std::string hash = json::serialize(json::value(testing::sha256sum_of_file(dir / "notes/a.md")));
  EXPECT_EQ(written.text, hash);

  auto hashed = call(app, "fs_compute_hash",
                     json::value{{"folderPath", dir.path()}, {"relPath", "notes/a.md"}, {"folder", nullptr}});
  ASSERT_TRUE(hashed.ok) << hashed.text;
  EXPECT_EQ(hashed.text, hash);

  // A handle given as an array of id, path and name reads the same as the object form.
  auto read =
      call(app, "fs_read_file", json::value{{"folder", json::array{"f", dir.path(), "n"}}, {"path", "notes/a.md"}});
  ASSERT_TRUE(read.ok) << read.text;
  EXPECT_EQ(read.text, R"("# Title\n")");

  auto failed = call(app, "fs_read_file", json::value{{"folder", folder}, {"path", "../etc/passwd"}});
  EXPECT_FALSE(failed.ok);
  // Error text is returned plain, not as JSON, and the refused path is quoted as given.
  EXPECT_EQ(failed.text, "invalid path: `..` not allowed in: ../etc/passwd");
}

TEST(DispatchCommand, ReturnsBeforeTheCommandsWorkIsDone) {
  // The file operation waits (in the test seam) until the test lets it go:
  // the dispatcher must have returned long before that, with the reply
  // still to come.
  testing::TempDir dir;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // The hook blocks the file's placement until go is set. It captures the shared_future by value,
  // so it works on whichever thread runs the command.
  library::testing::set_before_place_hook([released](const std::string&) { released.wait(); });
  auto app = make_app();
  std::promise<std::pair<bool, std::string>> promise;
  auto reply = promise.get_future();
  platform::Invoke invoke;
  invoke.command = "fs_create_file";
  invoke.body = json::value{{"folder", json::array{"f", dir.path(), "n"}}, {"path", "late.md"}};
  invoke.resolver = platform::InvokeResolver([&](bool ok, std::string text) { promise.set_value({ok, text}); });
  ASSERT_TRUE(dispatch_command(invoke, app));
  // dispatch_command has returned true, yet no reply came within 200 ms. This shows the create is
  // still blocked in the hook rather than being run by the dispatcher.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  // Releasing the hook lets the create finish. The 30-second bound only keeps a hang from stalling
  // the run.
  go.set_value();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The hook is cleared so later tests place files without waiting.
  library::testing::set_before_place_hook({});
  auto [ok, text] = reply.get();
  EXPECT_TRUE(ok);
  // fs_create_file replies with JSON null, and the file now exists.
  EXPECT_EQ(text, "null");
  EXPECT_EQ(::access((dir / "late.md").c_str(), F_OK), 0);
}

TEST(TakeOpenedPaths, HandsTheListOutOnce) {
  // The app is built with three opened paths. The first call returns them in the given order as a
  // JSON array, with the UTF-8 bytes of the last one left unescaped.
  auto app = make_app({"/docs/a.md", "b.md", "/x/caf\xC3\xA9"});
  auto first = call(app, "take_opened_paths", args("{}"));
  ASSERT_TRUE(first.taken);
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.text, "[\"/docs/a.md\",\"b.md\",\"/x/caf\xC3\xA9\"]");
  // It takes no arguments: any payload, bytes included, is fine.
  auto second = call(app, "take_opened_paths", platform::InvokeBody(std::vector<std::uint8_t>{1}));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.text, "[]");
  EXPECT_EQ(call(app, "take_opened_paths", args(R"({"x":1})")).text, "[]");
}

TEST(TakeOpenedPaths, IsAnsweredBeforeTheDispatcherReturns) {
  auto app = make_app({"/a.md"});
  std::optional<std::string> reply;
  platform::Invoke invoke;
  invoke.command = "take_opened_paths";
  invoke.resolver = platform::InvokeResolver([&](bool ok, std::string text) { reply = text; });
  // The resolver has already been called by the time dispatch_command returns, unlike the file
  // commands above. invoke.body is left at its default.
  ASSERT_TRUE(dispatch_command(invoke, app));
  EXPECT_EQ(reply, R"(["/a.md"])");
}

TEST(TakeOpenedPaths, NoOpenedPathsGivesAnEmptyList) {
  auto out = call(make_app(), "take_opened_paths", args("{}"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.text, "[]");
}

TEST(TakeOpenedPaths, UnregisteredStateIsAnErrorNamingTheCommand) {
  // With no_state set, the app lacks the state this command reads. The reply starts with "state
  // not managed" and names the command.
  auto out = call(make_app({}, /*no_state=*/true), "take_opened_paths", args("{}"));
  ASSERT_TRUE(out.taken);
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.text.find("take_opened_paths"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.rfind("state not managed", 0), 0u) << out.text;
}

}  // namespace
}  // namespace fh::shell
