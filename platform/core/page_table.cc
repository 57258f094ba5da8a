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

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool is_continuation(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// UTF-16 code units of well-formed UTF-8: one per character, two for those
// of four bytes.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // Each byte that is not a continuation starts a character, which is one unit. A lead byte of
    // 0xF0 or more starts a four-byte character, which needs a surrogate pair and so adds a second
    // unit. "é" (C3 A9) counts 1, and U+1F600 (F0 9F 98 80) counts 2.
    units += (b & 0xC0) != 0x80;
    units += b >= 0xF0;
  }
  return units;
}

void append_number(std::string& out, auto n) {
  // Twenty-four bytes hold any 64-bit integer with its sign (20 digits at most), so to_chars never
  // runs out of room here.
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
    // Bytes that need no escape, including every byte of non-ASCII UTF-8, build up a run that is
    // appended in one go at the next escape or at the end.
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
    // Doubles, strings, arrays and objects are left to Boost.JSON's serializer.
    default: out += boost::json::serialize(v);
  }
}

// The string cell of `value`, given this column's value in the row before
// (`above`) and, when the column before is a string column, that column's
// value in this row (`left`, else null).
void append_string_cell(std::string& out, std::string_view value, std::string_view above,
                        const std::string_view* left) {
  // This is checked first, so an empty string in the first row is written as -1, because every
  // column starts as "".
  if (value == above) {
    out += "-1";
    return;
  }
  // With left "/home/a/b.txt" and value "b.txt", k is 5, and the cell is written as "-7". An empty
  // value whose above is not empty also lands here, since any string ends with "", and is written
  // as "-2".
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
  // With above "/a/bc" and value "/a/bd", 4 bytes are shared, and the cell is written as 4,"d".
  append_number(out, utf16_units(value.substr(0, shared)));
  out += ',';
  append_string(out, value.substr(shared));
}

std::string_view view(const boost::json::string& s) { return std::string_view(s.data(), s.size()); }

std::size_t digits(std::int64_t n) {
  // This is the length of the decimal text, the minus sign included, so -305 gives 4. Negating
  // through uint64 keeps the minimum int64 from overflowing.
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
    // Once a column has failed it stays failed. Nulls add nothing to either length and leave last
    // unchanged, as TableWriter::number does.
    if (!whole || v.is_null()) return;
    std::int64_t n = 0;
    if (const auto* i = v.if_int64())
      n = *i;
    else if (const auto* u = v.if_uint64(); u && *u <= static_cast<std::uint64_t>(kTableExactInteger))
      n = static_cast<std::int64_t>(*u);
    else
      whole = false;
    // Both n and last lie within 2^53, so n - last cannot overflow int64 here.
    if (!whole || n > kTableExactInteger || n < -kTableExactInteger || n - last > kTableExactInteger ||
        n - last < -kTableExactInteger) {
      whole = false;
      return;
    }
    plain += digits(n);
    differences += digits(n - last);
    last = n;
  }
  // Differences are used only when strictly shorter. For 1000, 1001, 1002, plain is 12 and
  // differences is 4+1+1=6, so the column is written as differences.
  bool as_differences() const { return whole && differences < plain; }
};

}  // namespace

TableWriter::TableWriter(std::vector<std::pair<std::string, TableColumn>> columns, std::size_t rows)
    : columns_(std::move(columns)), above_(columns_.size()), last_(columns_.size(), 0) {
  // The reserve is an estimate of about eight bytes per cell. The text grows past it as needed.
  out_.reserve(rows * columns_.size() * 8 + 64);
  out_ += "{\"k\":[";
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c) out_ += ',';
    append_string(out_, columns_[c].first);
  }
  out_ += "],\"s\":[";
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c) out_ += ',';
    // The enum's values are the characters '0', '1' and '2', written bare so that "s" holds JSON
    // numbers.
    out_ += static_cast<char>(columns_[c].second);
  }
  out_ += "],\"c\":[";
}

void TableWriter::next_cell() {
  // Every cell except the first is preceded by a comma. cells_ counts all cells, and column() and
  // rows() are derived from it.
  if (cells_++) out_ += ',';
}

void TableWriter::string(std::string_view value) {
  // The column is read before next_cell advances the count.
  const std::size_t c = column();
  next_cell();
  const bool after_string = c > 0 && columns_[c - 1].second == TableColumn::String;
  // Cells are given left to right, so the column before already holds this row's string, while
  // above_[c] still holds the row before's until the assign below.
  const std::string_view left = after_string ? std::string_view(above_[c - 1]) : std::string_view();
  append_string_cell(out_, value, above_[c], after_string ? &left : nullptr);
  above_[c].assign(value);
}

void TableWriter::number(std::optional<std::int64_t> n) {
  const std::size_t c = column();
  next_cell();
  // A null leaves last_ unchanged, so the next number's difference is taken from the last number
  // written.
  if (!n) {
    out_ += "null";
    return;
  }
  append_number(out_, *n - last_[c]);
  last_[c] = *n;
}

void TableWriter::json(const boost::json::value& v) {
  next_cell();
  append_value(out_, v);
}

std::string TableWriter::finish() && {
  out_ += "],\"n\":";
  // rows() counts complete rows only, by integer division of the cells.
  append_number(out_, rows());
  out_ += '}';
  return std::move(out_);
}

std::optional<std::string> table_form(const boost::json::array& rows) {
  // The first row's keys, in their order, define the table. Every row must match them exactly.
  if (rows.size() < kTableMinRows || !rows[0].is_object()) return std::nullopt;
  const boost::json::object& first = rows[0].get_object();
  const std::size_t width = first.size();
  if (width == 0 || width > kTableMaxColumns) return std::nullopt;

  std::vector<std::string_view> keys;
  // The views point into rows[0], which outlives this function's use of them.
  for (const auto& kv : first) keys.push_back(kv.key());
  // Every column is assumed to be strings until a row shows otherwise. Invalid UTF-8 in a column
  // that is still all strings refuses the whole table.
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
      // Every value is fed to the number check, strings included; a string simply marks that
      // column as not whole.
      numbers[c].add(kv.value());
      ++c;
    }
  }
  std::vector<std::pair<std::string, TableColumn>> columns;
  for (std::size_t c = 0; c < width; ++c)
    columns.emplace_back(keys[c], strings[c]                   ? TableColumn::String
                                  : numbers[c].as_differences() ? TableColumn::Number
                                                                : TableColumn::Json);
  // columns is passed as a copy because the loop below still reads it.
  TableWriter writer(columns, rows.size());
  for (const auto& row : rows) {
    std::size_t c = 0;
    for (const auto& kv : row.get_object()) {
      const boost::json::value& v = kv.value();
      switch (columns[c++].second) {
        case TableColumn::String: writer.string(view(v.get_string())); break;
        case TableColumn::Number:
          // Only int64 values, and uint64 values at or below kTableExactInteger, reach this point,
          // so the conversion is exact.
          writer.number(v.is_null() ? std::nullopt : std::optional<std::int64_t>(v.to_number<std::int64_t>()));
          break;
        case TableColumn::Json: writer.json(v); break;
      }
    }
  }
  return std::move(writer).finish();
}

}  // namespace fh::platform
