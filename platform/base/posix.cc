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
  // What the path names is looked at before it is opened: opening a device
  // can do things of its own (and a socket cannot be opened at all).
  if (::stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;  // the error a read of it would give
    if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  }
  // The entry may have been replaced since: O_NONBLOCK, because opening a
  // FIFO for reading would wait for a writer, and the descriptor's own
  // metadata decides.
  UniqueFd opened(retry_eintr([&] { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  if (!opened) return errno;
  if (::fstat(opened.get(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegularFile;
  // Reads of the regular file block as usual (network and user-space file
  // systems may honour the flag).
  const int flags = ::fcntl(opened.get(), F_GETFL);
  if (flags == -1 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return errno;
  fd = std::move(opened);
  return 0;
}

}  // namespace fh
