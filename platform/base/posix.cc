// The operating system's error texts (strerror_r: safe on any thread).
#include "platform/base/posix.h"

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

}  // namespace fh
