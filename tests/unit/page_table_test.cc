// The table form of replies: which arrays make a table, and that every table
// decodes, the way the page API decodes it (strings counted in UTF-16 code
// units), to exactly the array it was made from.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/core/page_reply.h"
#include "platform/core/page_table.h"
#include "tests/unit/support/page_table_decode.h"

namespace fh::platform {
namespace {

namespace json = boost::json;
using fh::testing::decode_table;

json::array repeat(const json::value& row, std::size_t n = kTableMinRows) { return json::array(n, row); }

TEST(PageTable, OnlyLongArraysOfLikeObjectsWithWellFormedStringsMakeATable) {
  const json::object row{{"path", "a/b"}, {"size", 1}};
  json::array other_order = repeat(row);
  other_order.back() = json::object{{"size", 1}, {"path", "a/b"}};
  json::array other_key = repeat(row);
  other_key.back() = json::object{{"path", "a/b"}, {"sizes", 1}};
  json::array not_object = repeat(row);
  not_object.back() = json::array{"a/b", 1};
  json::array bad_string = repeat(row);
  bad_string.back().as_object()["path"] = std::string_view("a\xff", 2);
  json::array bad_in_mixed = repeat(row);
  bad_in_mixed.back().as_object()["size"] = std::string_view("a\xff", 2);
  // Differences would be shorter, but one is beyond what the page's
  // numbers hold exactly: written plainly.
  json::array far_apart = repeat(json::object{{"n", std::int64_t{9007199254740991}}});
  far_apart.back().as_object()["n"] = std::int64_t{-9007199254740990};
  json::object nine;
  for (char k = 'a'; k < 'a' + 9; ++k) nine[std::string(1, k)] = 1;
  json::object eight = nine;
  eight.erase("i");

  const struct {
    const char* name;
    json::array rows;
    bool table;
  } cases[] = {
      {"long enough", repeat(row), true},
      {"one row short", repeat(row, kTableMinRows - 1), false},
      {"keys in another order", other_order, false},
      {"another key", other_key, false},
      {"an element not an object", not_object, false},
      {"no keys", repeat(json::object{}), false},
      {"eight keys", repeat(eight), true},
      {"numbers far apart", far_apart, true},
      {"nine keys", repeat(nine), false},
      {"ill-formed UTF-8 in a string column", bad_string, false},
      // Not a string column: written as JSON, as the plain reply would be.
      {"ill-formed UTF-8 in a mixed column", bad_in_mixed, true},
  };
  for (const auto& c : cases) {
    const auto text = table_form(c.rows);
    EXPECT_EQ(text.has_value(), c.table) << c.name;
    // (The ill-formed bytes are the web engine's to replace: no exact decode.)
    if (text && c.rows != bad_in_mixed) EXPECT_EQ(decode_table(*text), c.rows) << c.name;
  }
}

TEST(PageTable, ColumnsAndCellsAreWrittenByTheirNeighbours) {
  // Rows 0..n-1: a path under a shared folder whose name ends in a character
  // of two bytes and one of four (two UTF-16 units), its last part, a kind,
  // a size or null, a time.
  json::array rows;
  for (std::size_t i = 0; i < kTableMinRows; ++i) {
    const std::string name = "f" + std::to_string(i);
    rows.push_back(json::object{{"path", "dé😀/" + name},
                                {"name", name},
                                {"kind", "file"},
                                {"size", i % 2 ? json::value(nullptr) : json::value(i)},
                                {"time", 1700000000000 + i}});
  }
  const auto text = table_form(rows);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"k":["path","name","kind","size","time"],"s":[1,1,1,2,2],"c":[)"))
      << text->substr(0, 120);
  EXPECT_TRUE(text->ends_with(R"(],"n":1024})")) << text->substr(text->size() - 40);
  // First row: the whole path, the name as the path's last 2 units, "file"
  // new, size 0, the time in full. Second row: 6 units kept ("dé😀/f" is
  // d, é, two for 😀, /, f), "1", the name again from the path, the same kind,
  // null, one more millisecond.
  EXPECT_NE(text->find(R"("c":[0,"dé😀/f0",-4,0,"file",0,1700000000000,6,"1",-4,-1,null,1,)"), std::string::npos)
      << text->substr(0, 200);
  EXPECT_EQ(decode_table(*text), rows);
}

TEST(PageTable, RandomTablesDecodeToWhatTheyWereMadeFrom) {
  // Pieces that end strings inside a character if the prefix is cut by
  // bytes, JSON escapes, and near-equal neighbours.
  const std::vector<std::string> pieces = {"a", "b", "/", "é", "è", "漢", "漣", "😀", "😁", "\\", "\"", "\n",
                                           "\x01", "\u2028", " ", ""};
  const std::vector<json::value> numbers = {json::value(0),
                                            json::value(-1),
                                            json::value(std::int64_t{9007199254740991}),
                                            json::value(std::int64_t{-9007199254740991}),
                                            json::value(std::uint64_t{9007199254740992}),
                                            json::value(std::uint64_t{18446744073709551615ULL}),
                                            json::value(1.5),
                                            json::value(nullptr),
                                            json::value(true)};
  std::mt19937 rng(20261212);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 40; ++round) {
    json::array rows;
    std::string path;
    std::int64_t time = 1700000000000;
    for (std::size_t i = 0; i < kTableMinRows + pick(200); ++i) {
      // A path that keeps a random part of the one before.
      path.resize(pick(path.size() + 1));
      while (!is_valid_utf8(path)) path.pop_back();
      for (std::size_t k = pick(4) + 1; k > 0; --k) path += pieces[pick(pieces.size())];
      const std::string tail = path.substr(path.size() - pick(std::min<std::size_t>(path.size(), 6) + 1));
      json::object row;
      row["path"] = path;
      row["name"] = is_valid_utf8(tail) && pick(4) ? tail : pieces[pick(pieces.size())];
      row["kind"] = pick(5) ? "file" : "directory";
      time += static_cast<std::int64_t>(pick(2000)) - 1000;
      row["time"] = round % 2 ? json::value(time) : numbers[pick(numbers.size())];
      // Mostly a number, now and then another kind of value.
      row["mixed"] = pick(10) ? numbers[pick(numbers.size())] : json::value(json::array{pieces[pick(pieces.size())]});
      rows.push_back(std::move(row));
    }
    const auto text = table_form(rows);
    ASSERT_TRUE(text) << round;
    EXPECT_EQ(decode_table(*text), rows) << round;
  }
}

// Rows a command keeps in a form of its own, here simply an array.
struct ArrayRows final : ReplyRows {
  explicit ArrayRows(json::array a) : rows(std::move(a)) {}
  json::value to_json() const override { return rows; }
  std::optional<std::string> to_table() const override { return table_form(rows); }
  json::array rows;
};

TEST(PageTable, ReplyTakesTheTableFormOnlyWhereAllowed) {
  const json::array rows = repeat(json::object{{"a", "x"}});
  const json::array few{json::object{{"a", "x"}}};
  // The same reply as a JSON value and as rows.
  const std::function<CallReply(const json::array&)> replies[] = {
      [](const json::array& a) { return CallReply{true, a, {}}; },
      [](const json::array& a) { return CallReply{true, nullptr, {}, std::make_shared<ArrayRows>(a)}; },
  };
  for (const auto& reply : replies) {
    PageReply plain = PageReply::from(reply(rows));
    EXPECT_EQ(plain.kind(), PageReply::Kind::Json);
    EXPECT_EQ(json::parse(plain.text()), json::value(rows));
    PageReply table = PageReply::from(reply(rows), PageReply::Forms::JsonOrTable);
    EXPECT_EQ(table.kind(), PageReply::Kind::Table);
    EXPECT_EQ(decode_table(table.text()), rows);
    PageReply small = PageReply::from(reply(few), PageReply::Forms::JsonOrTable);
    EXPECT_EQ(small.kind(), PageReply::Kind::Json);
    EXPECT_EQ(json::parse(small.text()), json::value(few));
  }
}

}  // namespace
}  // namespace fh::platform
