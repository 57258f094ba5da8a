// The table form of replies: which arrays make a table, and that every table
// decodes, the way the page API decodes it (strings counted in UTF-16 code
// units), to exactly the array it was made from.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/base/utf8.h"
#include "platform/core/page_reply.h"
#include "platform/core/page_table.h"

namespace fh::platform {
namespace {

namespace json = boost::json;

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.ok) throw std::runtime_error("not UTF-8");
    if (c.code_point >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c.code_point - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c.code_point - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c.code_point);
    }
    i += c.length;
  }
  return out;
}

// Back to UTF-8; a surrogate without its partner (a string cut inside a
// character) is an error.
std::string to_utf8(const std::u16string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      throw std::runtime_error("a lone surrogate");
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The page API's decoder, written again from the form's description.
json::array decode(std::string_view text) {
  const json::object t = json::parse(text).as_object();
  const json::array& keys = t.at("k").as_array();
  const json::array& forms = t.at("s").as_array();
  const json::array& cells = t.at("c").as_array();
  const std::size_t width = keys.size();
  std::vector<std::u16string> above(width);
  std::vector<double> numbers(width, 0);  // the page's numbers
  json::array out;
  std::size_t i = 0;
  for (std::int64_t r = 0; r < t.at("n").to_number<std::int64_t>(); ++r) {
    json::object row;
    std::u16string left;
    for (std::size_t c = 0; c < width; ++c) {
      json::value x = cells.at(i++);
      const auto form = forms[c].to_number<int>();
      if (form == 1) {
        const auto m = x.to_number<std::int64_t>();
        std::u16string s;
        if (m >= 0)
          s = above[c].substr(0, static_cast<std::size_t>(m)) + to_utf16(cells.at(i++).as_string());
        else if (m == -1)
          s = above[c];
        else
          s = left.substr(left.size() - static_cast<std::size_t>(-m - 2));
        above[c] = left = s;
        x = json::string(to_utf8(s));
      } else if (form == 2 && !x.is_null()) {
        numbers[c] += x.to_number<double>();
        x = static_cast<std::int64_t>(numbers[c]);
      }
      row.emplace(keys[c].as_string(), std::move(x));
    }
    out.push_back(std::move(row));
  }
  EXPECT_EQ(i, cells.size());
  return out;
}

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
    if (text && c.rows != bad_in_mixed) EXPECT_EQ(decode(*text), c.rows) << c.name;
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
  EXPECT_TRUE(text->starts_with(R"({"k":["path","name","kind","size","time"],"s":[1,1,1,2,2],"n":1024,"c":[)"))
      << text->substr(0, 120);
  // First row: the whole path, the name as the path's last 2 units, "file"
  // new, size 0, the time in full. Second row: 6 units kept ("dé😀/f" is
  // d, é, two for 😀, /, f), "1", the name again from the path, the same kind,
  // null, one more millisecond.
  EXPECT_NE(text->find(R"("c":[0,"dé😀/f0",-4,0,"file",0,1700000000000,6,"1",-4,-1,null,1,)"), std::string::npos)
      << text->substr(0, 200);
  EXPECT_EQ(decode(*text), rows);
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
    EXPECT_EQ(decode(*text), rows) << round;
  }
}

TEST(PageTable, ReplyTakesTheTableFormOnlyWhereAllowed) {
  const json::array rows = repeat(json::object{{"a", "x"}});
  PageReply plain = PageReply::from(CallReply{true, rows, {}});
  EXPECT_EQ(plain.kind(), PageReply::Kind::Json);
  EXPECT_EQ(json::parse(plain.text()), json::value(rows));
  PageReply table = PageReply::from(CallReply{true, rows, {}}, PageReply::Forms::JsonOrTable);
  EXPECT_EQ(table.kind(), PageReply::Kind::Table);
  EXPECT_EQ(decode(table.text()), rows);
  PageReply small = PageReply::from(CallReply{true, json::array{json::object{{"a", "x"}}}, {}},
                                    PageReply::Forms::JsonOrTable);
  EXPECT_EQ(small.kind(), PageReply::Kind::Json);
}

}  // namespace
}  // namespace fh::platform
