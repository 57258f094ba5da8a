// The one strict UTF-8 decoder: the well-formed byte sequences of the
// Unicode standard and nothing else. Overlong forms, surrogates (U+D800 to
// U+DFFF), code points above U+10FFFF, stray continuation bytes and
// sequences cut short are all ill-formed. NUL is a character like any other.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fh::platform {

// One step of decoding.
struct Utf8Char {
  char32_t code_point;  // the character; U+FFFD when `ok` is false
  std::size_t length;   // bytes taken: the whole sequence, or (not `ok`) the
                        // maximal ill-formed prefix that one U+FFFD stands
                        // for; always at least 1
  bool ok;
};

// Decodes the character that starts at `text[at]`; `at` must be below
// `text.size()`.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// True when `bytes` is well-formed UTF-8 throughout (the empty text is).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as text: each maximal ill-formed subpart replaced by U+FFFD (the
// Unicode standard's recommended practice), everything else kept.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fh::platform
