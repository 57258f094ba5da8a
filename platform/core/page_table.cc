// The table form of a reply: checking that rows make a table, then writing them.
#include "platform/core/page_table.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/base/utf8.h"

namespace fh::platform {
namespace {

bool is_continuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// UTF-16 code units of well-formed UTF-8: one per character, two for those
// of four bytes.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    units += (b & 0xC0) != 0x80;
    units += b >= 0xF0;
  }
  return units;
}

void append_number(std::string& out, auto n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// `s` as a JSON string (well-formed UTF-8 in, written as it is).
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_value(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: append_number(out, v.get_int64()); break;
    case boost::json::kind::uint64: append_number(out, v.get_uint64()); break;
    default: out += boost::json::serialize(v);
  }
}

// The string cell of `value`, given this column's value in the row before
// (`above`) and, when the column before is a string column, that column's
// value in this row (`left`, else null).
void append_string_cell(std::string& out, std::string_view value, std::string_view above,
                        const std::string_view* left) {
  if (value == above) {
    out += "-1";
    return;
  }
  if (left && left->ends_with(value)) {
    out += '-';
    append_number(out, utf16_units(value) + 2);
    return;
  }
  std::size_t shared = 0;
  const std::size_t most = std::min(value.size(), above.size());
  while (shared < most && value[shared] == above[shared]) ++shared;
  // Back to the start of a character: the prefix holds whole characters only.
  while (shared > 0 && shared < value.size() && is_continuation(value[shared])) --shared;
  append_number(out, utf16_units(value.substr(0, shared)));
  out += ',';
  append_string(out, value.substr(shared));
}

std::string_view view(const boost::json::string& s) { return std::string_view(s.data(), s.size()); }

// The page's numbers hold whole numbers up to this exactly, sums included.
constexpr std::int64_t kExactInteger = (std::int64_t{1} << 53) - 1;

std::size_t digits(std::int64_t n) {
  std::size_t d = n < 0 ? 2 : 1;
  for (std::uint64_t m = n < 0 ? 0 - static_cast<std::uint64_t>(n) : n; m >= 10; m /= 10) ++d;
  return d;
}

// What a column holds besides strings: whether every value is null or a
// whole number the page holds exactly, with its neighbours' differences,
// and how long it is written plainly and as differences.
struct NumberColumn {
  bool whole = true;
  std::int64_t last = 0;
  std::size_t plain = 0;
  std::size_t differences = 0;

  void add(const boost::json::value& v) {
    if (!whole || v.is_null()) return;
    std::int64_t n = 0;
    if (const auto* i = v.if_int64())
      n = *i;
    else if (const auto* u = v.if_uint64(); u && *u <= static_cast<std::uint64_t>(kExactInteger))
      n = static_cast<std::int64_t>(*u);
    else
      whole = false;
    if (!whole || n > kExactInteger || n < -kExactInteger || n - last > kExactInteger || n - last < -kExactInteger) {
      whole = false;
      return;
    }
    plain += digits(n);
    differences += digits(n - last);
    last = n;
  }
  bool as_differences() const { return whole && differences < plain; }
};

}  // namespace

std::optional<std::string> table_form(const boost::json::array& rows) {
  if (rows.size() < kTableMinRows || !rows[0].is_object()) return std::nullopt;
  const boost::json::object& first = rows[0].get_object();
  const std::size_t width = first.size();
  if (width == 0 || width > kTableMaxColumns) return std::nullopt;

  std::vector<std::string_view> keys;
  for (const auto& kv : first) keys.push_back(kv.key());
  std::vector<bool> strings(width, true);
  std::vector<NumberColumn> numbers(width);
  for (const auto& row : rows) {
    if (!row.is_object() || row.get_object().size() != width) return std::nullopt;
    std::size_t c = 0;
    for (const auto& kv : row.get_object()) {
      if (kv.key() != keys[c]) return std::nullopt;
      if (strings[c]) {
        const boost::json::string* s = kv.value().if_string();
        if (!s)
          strings[c] = false;
        else if (!is_valid_utf8(view(*s)))
          return std::nullopt;
      }
      numbers[c].add(kv.value());
      ++c;
    }
  }
  // 1: strings by their neighbours; 2: whole numbers by their differences.
  std::vector<char> form(width, '0');
  for (std::size_t c = 0; c < width; ++c)
    form[c] = strings[c] ? '1' : numbers[c].as_differences() ? '2' : '0';

  std::string out;
  out.reserve(rows.size() * width * 8 + 64);
  out += "{\"k\":[";
  for (std::size_t c = 0; c < width; ++c) {
    if (c) out += ',';
    append_string(out, keys[c]);
  }
  out += "],\"s\":[";
  for (std::size_t c = 0; c < width; ++c) {
    if (c) out += ',';
    out += form[c];
  }
  out += "],\"n\":";
  append_number(out, rows.size());
  out += ",\"c\":[";
  // Each column's latest string: the row before's until the column is
  // written, this row's after.
  std::vector<std::string_view> above(width);
  std::vector<std::int64_t> last_number(width, 0);
  bool first_cell = true;
  for (const auto& row : rows) {
    std::size_t c = 0;
    for (const auto& kv : row.get_object()) {
      if (!first_cell) out += ',';
      first_cell = false;
      if (form[c] == '2' && !kv.value().is_null()) {
        const auto n = kv.value().to_number<std::int64_t>();
        append_number(out, n - last_number[c]);
        last_number[c] = n;
      } else if (form[c] != '1') {
        append_value(out, kv.value());
      } else {
        const std::string_view value = view(kv.value().get_string());
        const bool after_string = c > 0 && form[c - 1] == '1';
        append_string_cell(out, value, above[c], after_string ? &above[c - 1] : nullptr);
        above[c] = value;
      }
      ++c;
    }
  }
  out += "]}";
  return out;
}

}  // namespace fh::platform
