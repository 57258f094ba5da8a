// Standard-error lines under one process-wide lock.
#include "shell/stderr_lines.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/base/posix.h"

namespace fh::shell {

namespace {
std::mutex& stderr_mutex() {
  static std::mutex mu;
  return mu;
}
}  // namespace

void write_stderr_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  std::lock_guard lock(stderr_mutex());
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = retry_eintr([&] { return ::write(STDERR_FILENO, p, left); });
    if (n <= 0) return;  // nothing more can be done about a broken standard error
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace fh::shell
