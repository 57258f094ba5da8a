// Standard-error lines of the shell. One process-wide lock makes every line
// land whole: the shell's own "[fernhollow] " lines and the relayed
// "[fernhollow-server] " lines never mix within a line.
#pragma once

#include <string_view>

namespace fh::shell {

// Writes prefix + text + "\n" to standard error as one line under the lock.
void write_stderr_line(std::string_view prefix, std::string_view text);

}  // namespace fh::shell
