// git's recursive wildmatch, the reference the compiled matcher is fuzzed
// against. Both strings NUL-terminated. Exponential in the number of stars.
#pragma once

namespace fh::fuzz {

bool reference_wildmatch(const char* pattern, const char* text, bool pathname);

}  // namespace fh::fuzz
