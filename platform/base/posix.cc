// The operating system's error texts (strerror_r: safe on any thread), and
// the non-blocking open of a file to read.
#include "platform/base/posix.h"

#include <fcntl.h>

#include <cstring>

namespace fh {

std::string os_error_message(int os_errno) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(os_errno, buf, sizeof buf);
  return msg;
}

std::string os_error_text(int os_errno) {
  return os_error_message(os_errno) + " (os error " + std::to_string(os_errno) + ")";
}

int open_regular_file(const char* path, UniqueFd& fd, struct stat& st) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer, and some devices wait for a carrier.
  UniqueFd opened(retry_eintr([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!opened) {
    const int e = errno;
    // A socket cannot be opened at all (ENXIO), and a device may refuse in
    // many ways: what the entry is says more than how the open failed.
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return kNotRegularFile;
    return e;
  }
  if (::fstat(opened.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;  // the error a read of it would give
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // Reads of a regular file should block as usual (some network and user-space file systems honour the flag).
  const int flags = ::fcntl(opened.get(), F_GETFL);
  if (flags == -1 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return errno;
  fd = std::move(opened);
  return 0;
}

}  // namespace fh
