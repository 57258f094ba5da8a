// The line of JSON by which the local server announces its port.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fh::shell {

struct ReadyLine {
  bool ready = false;
  std::uint16_t port = 0;
};

// Reads one line (its line end already removed) as a ready line:
//   - an object holding "ready" (true or false) and "port" (an integer
//     0..65535), in either order, no key given twice; other keys are
//     skipped whatever well-formed JSON value they hold (nested to any
//     depth, lone surrogate escapes included); or
//   - an array of exactly two elements, the boolean and then the port.
// Spaces, tabs, CR and LF may surround the value; nothing else may follow
// it. A port written with a sign, fraction or exponent, as a string or as
// null does not read. nullopt when the line is not a ready line. Thread-safe.
std::optional<ReadyLine> parse_ready_line(std::string_view line);

}  // namespace fh::shell
