// UTF-8 validity of byte strings read from outside (arguments, environment
// values, the server's output).
#pragma once

#include <string_view>

namespace fh::shell {

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF, no truncated
// sequence at the end. Thread-safe.
bool is_valid_utf8(std::string_view bytes);

}  // namespace fh::shell
