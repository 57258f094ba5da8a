// Opened paths taken from the command line.
#include "shell/opened_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf8.h"

namespace fh::shell {

std::vector<std::string> opened_path_arg_filter(std::span<const std::string> args) {
  std::vector<std::string> paths;
  for (const std::string& arg : args) {
    if (arg.empty() || arg.front() == '-') continue;
    // A NUL inside an argument cannot come from a real command line; such a
    // text names no path.
    if (arg.find('\0') != std::string::npos) continue;
    // The page receives the paths as JSON text; a path that is not UTF-8
    // could not be handed over faithfully, so it is not taken.
    if (!platform::is_valid_utf8(arg)) continue;
    struct stat st;
    if (::stat(arg.c_str(), &st) == 0) paths.push_back(arg);
  }
  return paths;
}

platform::Result<std::vector<std::string>> process_arguments(const std::string& cmdline_file) {
  UniqueFd fd(retry_eintr([&] { return ::open(cmdline_file.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd)
    return platform::Result<std::vector<std::string>>(boost::system::in_place_error,
                                                      cmdline_file + ": " + os_error_message(errno));
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(fd.get(), buf, sizeof buf); });
    if (n < 0)
      return platform::Result<std::vector<std::string>>(boost::system::in_place_error,
                                                        cmdline_file + ": " + os_error_message(errno));
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t nul = data.find('\0', start);
    if (nul == std::string::npos) nul = data.size();
    args.emplace_back(data, start, nul - start);
    start = nul + 1;
  }
  return args;
}

}  // namespace fh::shell
