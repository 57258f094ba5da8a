// Strict UTF-8 validation (the well-formed byte sequences of the Unicode
// standard): no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence. NUL is a valid character. Pure and thread-safe.
#pragma once

#include <string_view>

namespace fh::library {

bool is_valid_utf8(std::string_view bytes);

}  // namespace fh::library
