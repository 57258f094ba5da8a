// The table form decoded the way the page API decodes it.
#include "tests/unit/support/page_table_decode.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/utf8.h"

namespace fh::testing {
namespace {

namespace json = boost::json;
using platform::decode_utf8;
using platform::Utf8Char;

// Converts to UTF-16 so that the lengths and offsets used below count the same units the page
// counts. Any character that decode_utf8 rejects ends the whole conversion with an exception.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = decode_utf8(s, i);
    if (!c.ok) throw std::runtime_error("not UTF-8");
    // Code points above the 16-bit range become a surrogate pair. For example, 0x1F600 minus
    // 0x10000 is 0xF600: its top ten bits 0x3D give 0xD83D, and its low ten bits 0x200 give
    // 0xDE00.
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
    // A high surrogate followed by a low one is joined back, and the low unit is skipped. For
    // example, 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp <= 0xDFFF)
      throw std::runtime_error("a lone surrogate");
    // The byte count follows the range: one byte below 0x80, two below 0x800, three below 0x10000,
    // and four above. For example, 0xE9 becomes 0xC3 0xA9.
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

}  // namespace

// "k" holds the column keys, "s" one form per column, "c" a flat list of cells read row by row,
// and "n" the row count. Cells are consumed in order through i, so a form that takes an extra cell
// shifts every later cell.
json::array decode_table(std::string_view text) {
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
      // A form 1 cell is a code m. When m >= 0, the first m units of this column's value above are
      // kept and the next cell's text is appended. When m is -1, the value above is repeated. When
      // m <= -2, the last -m-2 units of this row's previous string cell are kept, so -5 keeps 3.
      if (form == 1) {
        const auto m = x.to_number<std::int64_t>();
        std::u16string s;
        if (m >= 0)
          s = above[c].substr(0, static_cast<std::size_t>(m)) + to_utf16(cells.at(i++).as_string());
        else if (m == -1)
          s = above[c];
        else
          s = left.substr(left.size() - static_cast<std::size_t>(-m - 2));
        // Both the column's and the row's last string are updated, so the next row's m >= 0 and a
        // later column's m <= -2 both build on this value.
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
  // Leftover cells mean the rows consumed fewer cells than the text holds.
  EXPECT_EQ(i, cells.size());
  return out;
}

}  // namespace fh::testing
