// The table form of a reply: a long array of objects that all have the same
// keys in the same order (a folder listing, for one) written compactly, for
// the page API to rebuild into the very array the JSON text would give. Each
// key is written once instead of once per object, and strings are written
// as what they share with their neighbours plus what is new, so a listing
// of many paths crosses to the page in a fraction of its JSON's size.
//
// The text is one JSON object:
//
//   {"k":[key, ...], "s":[0|1|2, ...], "c":[cell, ...], "n":rows}
//
// "k" holds the keys in their order, "n" the number of objects, "c" their
// values row by row, column by column. A column whose "s" is 0 holds each
// row's JSON value as it is. A column whose "s" is 2 holds null or a whole
// number in every row, and every number is written as its difference from
// the column's number before it (0 before the first); every number and
// every difference lies within +-(2^53 - 1), which the page's numbers hold
// exactly. A column whose "s" is 1 holds a string in every row, written as
// one of:
//
//   -1          the same string as this column's in the row before;
//   -2 - k      the last k UTF-16 code units of this row's string in the
//               column before (itself a string column);
//   m, "text"   the first m UTF-16 code units of this column's string in
//               the row before, then "text" (m >= 0).
//
// Before the first row every string column holds "". Lengths count UTF-16
// code units because that is how the page's strings count; the text never
// splits a character.
//
// Pure functions and a writer object of one thread's own; thread-safe.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fh::platform {

// Fewer rows than this are not worth a second form: plain JSON it is.
inline constexpr std::size_t kTableMinRows = 1024;
// The page API rebuilds objects of this many keys at most.
inline constexpr std::size_t kTableMaxColumns = 8;

// The form of one column: each row's value as JSON (0), strings by their
// neighbours (1), whole numbers by their differences (2).
enum class TableColumn : char { Json = '0', String = '1', Number = '2' };

// The page's numbers hold whole numbers up to this exactly, sums included.
inline constexpr std::int64_t kTableExactInteger = (std::int64_t{1} << 53) - 1;

// Writes a table row by row, whether the rows are JSON values (table_form)
// or records a command keeps in a form of its own.
// The caller gives each row's cells left to right, in the call that suits
// its column: `string` for a String column (well-formed UTF-8), `number` for
// a Number column (null or a whole number; the caller keeps every number,
// and every difference from the column's number in the row before, within
// +-kTableExactInteger), `json` for a Json column.
class TableWriter {
 public:
  // At least one column, at most kTableMaxColumns; keys are valid UTF-8.
  // `rows`, when known, sizes the text up front.
  explicit TableWriter(std::vector<std::pair<std::string, TableColumn>> columns, std::size_t rows = 0);

  void string(std::string_view utf8);
  void number(std::optional<std::int64_t> n);
  void json(const boost::json::value& v);

  std::size_t rows() const { return cells_ / columns_.size(); }
  // The whole text; the writer is spent.
  std::string finish() &&;

 private:
  std::size_t column() const { return cells_ % columns_.size(); }
  void next_cell();

  std::vector<std::pair<std::string, TableColumn>> columns_;
  std::string out_;
  std::size_t cells_ = 0;
  // Each String column's latest string (the row before's until the column
  // is written, this row's after) and each Number column's latest number.
  std::vector<std::string> above_;
  std::vector<std::int64_t> last_;
};

// The table form of `rows`, or nothing when they do not make a table: fewer
// than kTableMinRows, an element that is not an object, objects whose keys
// differ (or differ in order), no keys or more than kTableMaxColumns, or a
// string-column value that is not well-formed UTF-8 (the plain JSON path
// decides what becomes of those bytes).
std::optional<std::string> table_form(const boost::json::array& rows);

}  // namespace fh::platform
