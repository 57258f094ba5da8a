#include "shell/ready_line.h"

#include <boost/json/basic_parser_impl.hpp>
#include <set>
#include <string>

namespace fh::shell {

namespace {

namespace json = boost::json;

// SAX handler: watches the outermost value and rejects at the first thing a
// ready line may not hold. Values nested below the top level are skipped.
struct ReadyLineHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  enum class Top { None, Object, Array };
  enum class Field { Other, Ready, Port };

  Top top = Top::None;
  int depth = 0;
  std::size_t array_index = 0;  // next element of the top-level array
  Field field = Field::Other;   // the top-level object's current key
  std::string key;              // collects a key split over several parts
  std::set<std::string> keys;
  std::optional<bool> ready;
  std::optional<std::uint16_t> port;

  static bool fail(json::error_code& ec) {
    ec = json::error::syntax;  // any code: the reason is never shown
    return false;
  }

  // Which top-level slot a scalar value at depth 1 fills.
  Field slot() const {
    if (top == Top::Object) return field;
    if (array_index == 0) return Field::Ready;
    if (array_index == 1) return Field::Port;
    return Field::Other;
  }
  // A value ends at depth 1: move to the next array element.
  bool value_done(json::error_code& ec) {
    if (top == Top::Array && ++array_index > 2) return fail(ec);
    return true;
  }
  // A scalar other than a boolean or a port number.
  bool other_scalar(json::error_code& ec) {
    if (depth == 0) return fail(ec);
    if (depth > 1) return true;
    if (slot() != Field::Other) return fail(ec);
    return value_done(ec);
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    if (depth == 0) {
      top = Top::Object;
    } else if (depth == 1 && slot() != Field::Other) {
      return fail(ec);
    }
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, json::error_code& ec) {
    --depth;
    if (depth == 1) return value_done(ec);
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    if (depth == 0) {
      top = Top::Array;
    } else if (depth == 1 && slot() != Field::Other) {
      return fail(ec);
    }
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code& ec) {
    --depth;
    if (depth == 0) return n == 2 || fail(ec);
    if (depth == 1) return value_done(ec);
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth == 1) key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth != 1) return true;
    key.append(s.data(), s.size());
    if (!keys.insert(key).second) return fail(ec);  // a key given twice
    field = key == "ready" ? Field::Ready : key == "port" ? Field::Port : Field::Other;
    key.clear();
    return true;
  }

  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code& ec) { return other_scalar(ec); }
  bool on_number_part(json::string_view, json::error_code&) { return true; }

  bool on_int64(std::int64_t v, json::string_view s, json::error_code& ec) {
    if (depth != 1 || slot() != Field::Port) return other_scalar(ec);
    // "-0" reads as a negative number too.
    if (v < 0 || v > 65535 || (!s.empty() && s.front() == '-')) return fail(ec);
    port = static_cast<std::uint16_t>(v);
    return value_done(ec);
  }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) {
    if (depth == 1 && slot() == Field::Port) return fail(ec);  // far above 65535
    return other_scalar(ec);
  }
  bool on_double(double, json::string_view, json::error_code& ec) {
    if (depth == 1 && slot() == Field::Port) return fail(ec);  // a fraction or exponent
    return other_scalar(ec);
  }
  bool on_bool(bool b, json::error_code& ec) {
    if (depth != 1 || slot() != Field::Ready) return other_scalar(ec);
    ready = b;
    return value_done(ec);
  }
  bool on_null(json::error_code& ec) {
    if (depth == 1 && slot() != Field::Other) return fail(ec);
    return other_scalar(ec);
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
  std::size_t first = 0;
  while (first < line.size() && is_json_space(line[first])) ++first;
  if (first == line.size() || (line[first] != '{' && line[first] != '[')) return std::nullopt;

  json::parse_options opts;
  opts.max_depth = 128;
  json::basic_parser<ReadyLineHandler> parser(opts);
  json::error_code ec;
  std::size_t used = parser.write_some(false, line.data(), line.size(), ec);
  if (ec || used != line.size() || !parser.done()) return std::nullopt;
  const ReadyLineHandler& h = parser.handler();
  if (!h.ready || !h.port) return std::nullopt;
  return ReadyLine{*h.ready, *h.port};
}

}  // namespace fh::shell
