// Registration and listing as the page calls them, through the dispatcher:
// the handle that registration answers is what listing takes back.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "tests/unit/support/storage_testing.h"
#include "tests/unit/support/tree_fixture.h"

namespace fh::library {
namespace {

namespace json = boost::json;
using fh::testing::call;
using fh::testing::make_app;
using fh::testing::TempTree;

// Wraps a JSON value as the request body that call passes to the dispatcher, so each command below
// receives its arguments in the form the page sends them.
platform::InvokeBody body(const json::value& v) { return platform::InvokeBody(v); }

TEST(ListingThroughDispatcher, RegisteredHandleListsTheFolder) {
  TempTree t;
  t.file("Notes/a.md", "hi");
  t.file("Notes/.draft.md");
  auto app = make_app();
  // Registration replies with the handle as JSON text. Parsing that text gives the object that
  // listing takes back unchanged as its "folder" argument.
  auto reg = call(app, "fs_register_folder", body(json::object{{"path", t.at("Notes")}}));
  ASSERT_TRUE(reg.taken && reg.ok) << reg.text;
  json::value handle = json::parse(reg.text);
  EXPECT_EQ(handle.at("name"), "Notes");

  auto listed = call(app, "fs_list_files", body(json::object{{"folder", handle}}));
  ASSERT_TRUE(listed.ok) << listed.text;
  json::value v = json::parse(listed.text);
  // Only a.md is listed, because .draft.md starts with a dot and is left out. Its content "hi"
  // gives size_bytes 2.
  ASSERT_EQ(v.as_array().size(), 1u);
  EXPECT_EQ(v.at(0).at("path"), "a.md");
  EXPECT_EQ(v.at(0).at("size_bytes"), 2);

  // The same handle as an array of three texts lists the same.
  json::array as_array{handle.at("id"), handle.at("path"), handle.at("name")};
  auto again = call(app, "fs_list_files", body(json::object{{"folder", as_array}}));
  EXPECT_EQ(again.text, listed.text);

  // A handle that lacks "name" is refused while the arguments are decoded. The error text names
  // both the argument and the missing field.
  auto missing = call(app, "fs_list_files",
                      body(json::object{{"folder", json::object{{"id", "x"}, {"path", t.at("Notes")}}}}));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("folder"), std::string::npos) << missing.text;
  EXPECT_NE(missing.text.find("missing field `name`"), std::string::npos) << missing.text;

  // A path to a file is refused by registration itself, before any listing is tried.
  auto refused = call(app, "fs_register_folder", body(json::object{{"path", t.at("Notes/a.md")}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "invalid path: not a directory: " + t.at("Notes/a.md"));
}

}  // namespace
}  // namespace fh::library
