#include "library/storage_error.h"

#include <cstring>

namespace fh::library {

std::string os_error_text(int os_errno) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(os_errno, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(os_errno) + ")";
}

std::string storage_error_to_string(const StorageError& e) {
  switch (e.kind()) {
    case StorageError::Kind::NotFound:
      return "path not found: " + e.detail();
    case StorageError::Kind::InvalidPath:
      return "invalid path: " + e.detail();
    case StorageError::Kind::NotUtf8:
      return "file is not utf-8: " + e.detail();
    case StorageError::Kind::Io:
      return "io error: " + (e.os_errno() ? os_error_text(e.os_errno()) : e.detail());
    case StorageError::Kind::Walk:
      return "walk error: " + e.detail();
    case StorageError::Kind::Watcher:
      return "watcher error: " + e.detail();
  }
  return "io error: unknown";
}

}  // namespace fh::library
