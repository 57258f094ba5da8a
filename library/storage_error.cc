// StorageError's kinds, their message prefixes and errno conversion.
#include "library/storage_error.h"

namespace fh::library {

// An Io error with a nonzero error number shows only the operating system's text, and its detail
// is left out. The message given to io_message appears only when the number is 0.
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
  // Reached only by a Kind value that none of the cases name, since each case returns.
  return "io error: unknown";
}

}  // namespace fh::library
