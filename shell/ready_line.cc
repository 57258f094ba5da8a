// The ready-line reader: a small strict JSON reader of its own, because a
// ready line may carry other keys whose values are skipped whatever they
// hold. It needs no recursion (a nested value of any depth is skipped with
// one bit a level), decodes only the top-level keys, and takes every escape
// JSON allows, lone surrogates included.
#include "shell/ready_line.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/utf8.h"

namespace fh::shell {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A string character that stands for itself: ASCII, neither a control
// character nor '"' nor '\\'.
bool plain_ascii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends a code point (a lone surrogate included, in the same three-byte
// pattern as any other code point of its range), so that two keys that
// JSON counts as equal come out as equal bytes.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A stack of bits: the first 64 in place, deeper ones on the heap.
class BitStack {
 public:
  bool empty() const { return size_ == 0; }
  void clear() {
    size_ = 0;
    more_.clear();
  }
  void push(bool bit) {
    if (size_ < 64)
      low_ = (low_ & ~(std::uint64_t{1} << size_)) | (std::uint64_t{bit} << size_);
    else
      more_.push_back(bit);
    ++size_;
  }
  bool top() const { return size_ <= 64 ? (low_ >> (size_ - 1)) & 1 : more_.back(); }
  void pop() {
    if (size_ > 64) more_.pop_back();
    --size_;
  }

 private:
  std::uint64_t low_ = 0;
  std::size_t size_ = 0;
  std::vector<bool> more_;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
  }
  bool at_end() const { return i_ == s_.size(); }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // A string; its decoded text goes to `out` when that is given.
  bool string(std::string* out) {
    if (!take('"')) return false;
    for (;;) {
      if (i_ == s_.size()) return false;
      const char c = s_[i_];
      if (c == '"') {
        ++i_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (!escape(out)) return false;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        // A run of plain ASCII in one piece.
        std::size_t end = i_ + 1;
        while (end < s_.size() && plain_ascii(s_[end])) ++end;
        if (out) out->append(s_.substr(i_, end - i_));
        i_ = end;
        continue;
      }
      const platform::Utf8Char ch = platform::decode_utf8(s_, i_);
      if (!ch.ok) return false;
      if (out) out->append(s_.substr(i_, ch.length));
      i_ += ch.length;
    }
  }

  // A number; `token` is its text.
  bool number(std::string_view* token) {
    const std::size_t start = i_;
    take('-');
    if (take('0')) {
    } else if (is_digit(peek())) {
      while (is_digit(peek())) ++i_;
    } else {
      return false;
    }
    if (take('.')) {
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++i_;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!is_digit(peek())) return false;
      while (is_digit(peek())) ++i_;
    }
    if (token) *token = s_.substr(start, i_ - start);
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // true or false.
  bool boolean(bool* value) {
    if (word("true")) {
      *value = true;
      return true;
    }
    if (word("false")) {
      *value = false;
      return true;
    }
    return false;
  }

  // Any one value, nested as deep as the text goes: one bit a level on a
  // stack of its own instead of a call a level.
  bool skip_value() {
    BitStack& in_object = open_;  // per open container: object (true) or array
    in_object.clear();
    for (;;) {
      // A value starts here.
      skip_space();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++i_;
        in_object.push(c == '{');
        skip_space();
        if (take(c == '{' ? '}' : ']')) {
          in_object.pop();
        } else {
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(nullptr)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number(nullptr)) return false;
      } else if (!word("true") && !word("false") && !word("null")) {
        return false;
      }
      // The value has ended: close containers or go on to the next member.
      for (;;) {
        if (in_object.empty()) return true;
        skip_space();
        if (take(',')) {
          if (in_object.top()) {
            skip_space();
            if (!member_key()) return false;
          }
          break;
        }
        if (!take(in_object.top() ? '}' : ']')) return false;
        in_object.pop();
      }
    }
  }

 private:
  // A key and its colon, inside a skipped object.
  bool member_key() {
    if (!string(nullptr)) return false;
    skip_space();
    return take(':');
  }

  bool hex4(char32_t* unit) {
    if (s_.size() - i_ < 4) return false;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(s_[i_ + k]);
      if (h < 0) return false;
      v = (v << 4) | static_cast<char32_t>(h);
    }
    i_ += 4;
    *unit = v;
    return true;
  }

  bool escape(std::string* out) {
    ++i_;  // the backslash
    if (i_ == s_.size()) return false;
    const char e = s_[i_++];
    if (e != 'u') {
      // The escapes of one character: \" \\ \/ \b \f \n \r \t.
      static constexpr std::string_view kNames = "\"\\/bfnrt";
      static constexpr std::string_view kChars = "\"\\/\b\f\n\r\t";
      const std::size_t k = kNames.find(e);
      if (k == std::string_view::npos) return false;
      if (out) out->push_back(kChars[k]);
      return true;
    }
    char32_t unit;
    if (!hex4(&unit)) return false;
    // A high surrogate directly followed by an escaped low one is one
    // character; any other surrogate stands alone.
    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(i_, 2) == "\\u") {
      const std::size_t save = i_;
      i_ += 2;
      char32_t low;
      if (!hex4(&low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF)
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      else
        i_ = save;
    }
    if (out) append_code_point(*out, unit);
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  BitStack open_;  // skip_value's stack, kept for the next value
};

// A port: an integer with no sign, fraction or exponent, 0 to 65535.
std::optional<std::uint16_t> port_of(std::string_view token) {
  if (token.empty() || token.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : token) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The port value at the reader: a JSON number that is a port.
bool read_port(Reader& r, std::optional<std::uint16_t>* port) {
  std::string_view token;
  if (!r.number(&token)) return false;
  *port = port_of(token);
  return port->has_value();
}

// True when no two of `keys` are equal.
bool all_different(std::vector<std::string>& keys) {
  if (keys.size() <= 8) {  // the usual few: no sorting
    for (std::size_t a = 0; a < keys.size(); ++a)
      for (std::size_t b = a + 1; b < keys.size(); ++b)
        if (keys[a] == keys[b]) return false;
    return true;
  }
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

bool read_object(Reader& r, std::optional<bool>* ready, std::optional<std::uint16_t>* port) {
  std::vector<std::string> keys;  // checked for a key given twice at the end
  keys.reserve(8);
  r.skip_space();
  if (r.take('}')) return true;
  for (;;) {
    r.skip_space();
    std::string& key = keys.emplace_back();
    if (!r.string(&key)) return false;
    r.skip_space();
    if (!r.take(':')) return false;
    r.skip_space();
    if (key == "ready") {
      bool b;
      if (!r.boolean(&b)) return false;
      *ready = b;
    } else if (key == "port") {
      if (!read_port(r, port)) return false;
    } else if (!r.skip_value()) {
      return false;
    }
    r.skip_space();
    if (r.take('}')) return all_different(keys);
    if (!r.take(',')) return false;
  }
}

bool read_array(Reader& r, std::optional<bool>* ready, std::optional<std::uint16_t>* port) {
  bool b;
  r.skip_space();
  if (!r.boolean(&b)) return false;
  *ready = b;
  r.skip_space();
  if (!r.take(',')) return false;
  r.skip_space();
  if (!read_port(r, port)) return false;
  r.skip_space();
  return r.take(']');
}

}  // namespace

std::optional<ReadyLine> parse_ready_line(std::string_view line) {
  Reader r(line);
  r.skip_space();
  std::optional<bool> ready;
  std::optional<std::uint16_t> port;
  bool read;
  if (r.take('{'))
    read = read_object(r, &ready, &port);
  else if (r.take('['))
    read = read_array(r, &ready, &port);
  else
    return std::nullopt;
  if (!read) return std::nullopt;
  r.skip_space();
  if (!r.at_end() || !ready || !port) return std::nullopt;
  return ReadyLine{*ready, *port};
}

}  // namespace fh::shell
