// The entry and absolute-path commands called as the page calls them: a
// command name and a JSON argument object through the dispatcher, on real
// files. Checks the argument keys each command reads and the replies' JSON.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "support/fs_sandbox.h"
#include "support/storage_testing.h"

namespace fh::shell {
namespace {

using testing::call;
using testing::Kind;
using testing::kind_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Test arguments are written as JSON text; parse throws if that text is malformed.
platform::InvokeBody args(const std::string& text) { return platform::InvokeBody(boost::json::parse(text)); }

// Serializing as a JSON value escapes quotes and backslashes, so temporary paths can be spliced
// into argument text.
std::string quoted(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// The settled call as one text: the reply's JSON, or "error: " and its text.
std::string page_call(const platform::AppHandle& app, const std::string& command, const std::string& body) {
  auto out = call(app, command, args(body));
  // "not taken" is a distinct result, so a misnamed command cannot pass as an error reply.
  if (!out.taken) return "not taken";
  return out.ok ? out.text : "error: " + out.text;
}

TEST(EntriesThroughTheDispatcher, EveryCommandReadsItsKeysAndReplies) {
  auto app = testing::make_app();
  TempDir a, b;
  // fa is the object form of a handle. fb below is the array form, pointing at a second temporary
  // folder.
  const std::string fa =
      R"({"id":"6f1c2c4e-8a57-4b4e-9d43-0a8f7f3b2e11","path":)" + quoted(a.path()) + R"(,"name":"a"})";
  const std::string fb = "[\"id\"," + quoted(b.path()) + ",\"b\"]";  // a handle as an array works the same

  EXPECT_EQ(page_call(app, "fs_create_file", R"({"folder":)" + fa + R"(,"path":"n/new.md"})"), "null");
  EXPECT_EQ(kind_of(a / "n/new.md"), Kind::file);
  // The first create also made the missing folder n. The second create finds the file and refuses.
  EXPECT_EQ(page_call(app, "fs_create_file", R"({"folder":)" + fa + R"(,"path":"n/new.md"})"),
            "error: invalid path: already exists: n/new.md");
  EXPECT_EQ(page_call(app, "fs_create_folder", R"({"folder":)" + fa + R"(,"path":"x/y"})"), "null");
  EXPECT_EQ(kind_of(a / "x/y"), Kind::directory);
  EXPECT_EQ(page_call(app, "fs_rename_file", R"({"folder":)" + fa + R"(,"from":"n/new.md","to":"x/y/r.md"})"), "null");
  EXPECT_EQ(kind_of(a / "x/y/r.md"), Kind::file);
  // fs_move_file reads fromFolder, fromPath, toFolder and toPath, here moving the file from a's
  // tree into b.
  EXPECT_EQ(page_call(app, "fs_move_file",
                      R"({"fromFolder":)" + fa + R"(,"fromPath":"x/y/r.md","toFolder":)" + fb + R"(,"toPath":"m.md"})"),
            "null");
  EXPECT_EQ(kind_of(b / "m.md"), Kind::file);
  // "." names the folder root and is refused. "x", whose y is now empty after the move, is then
  // deleted whole.
  EXPECT_EQ(page_call(app, "fs_delete_file", R"({"folder":)" + fa + R"(,"path":"."})"),
            "error: invalid path: refusing to operate on the folder root: .");
  EXPECT_EQ(page_call(app, "fs_delete_file", R"({"folder":)" + fa + R"(,"path":"x"})"), "null");
  EXPECT_EQ(kind_of(a / "x"), Kind::missing);

  write_file(b / "m.md", "# hi\n");
  EXPECT_EQ(
      page_call(app, "fs_rename_path", R"({"from":)" + quoted(b / "m.md") + R"(,"to":)" + quoted(b / "t.md") + "}"),
      "null");
  // The stat reply has kind, size_bytes and name; the size is 5 for the bytes "# hi\n".
  EXPECT_EQ(page_call(app, "fs_stat_path", R"({"path":)" + quoted(b / "t.md") + "}"),
            R"({"kind":"file","size_bytes":5,"name":"t.md"})");
  EXPECT_EQ(page_call(app, "fs_read_file_abs", R"({"path":)" + quoted(b / "t.md") + "}"), R"("# hi\n")");
  write_file(b / "d.docx", "PK\x03\x04");
  // Binary content comes back as a base64 JSON string of the four bytes written.
  EXPECT_EQ(page_call(app, "fs_read_binary_abs", R"({"path":)" + quoted(b / "d.docx") + "}"), R"("UEsDBA==")");
  // Any extension other than .docx is refused, and the message carries the full path.
  EXPECT_EQ(page_call(app, "fs_read_binary_abs", R"({"path":)" + quoted(b / "t.md") + "}"),
            "error: invalid path: fs_read_binary_abs: only .docx allowed (got " + b / "t.md" + ")");
  // The refused read left t.md unchanged.
  EXPECT_EQ(read_file(b / "t.md"), "# hi\n");
}

}  // namespace
}  // namespace fh::shell
