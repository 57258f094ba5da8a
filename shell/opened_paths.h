// The paths the application was opened with, taken from its command line.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/core/app.h"

namespace fh::shell {

// The arguments that name something to open: every argument that does not
// begin with "-" and names a path whose metadata can be read (links
// followed; a relative path looked up from the working directory). Each is
// kept exactly as written, in order, duplicates included; an empty argument
// is skipped, and so is one that is not valid UTF-8. `args` excludes the program name. Thread-safe.
std::vector<std::string> opened_path_arg_filter(std::span<const std::string> args);

// The process's own command line, program name first, read from
// `cmdline_file` (NUL-separated, as /proc/<pid>/cmdline). An error text when
// the file cannot be read.
platform::Result<std::vector<std::string>> process_arguments(const std::string& cmdline_file = "/proc/self/cmdline");

}  // namespace fh::shell
