// A registered folder as the page holds it, and the path-safety rule of
// every folder command.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "library/storage_error.h"

namespace fh::library {

struct FolderHandle {
  std::string id;    // random UUID v4, lower-case hyphenated
  std::string path;  // the folder's path exactly as registered; the root of every folder command
  std::string name;  // last component of path, or "(root)"
};

// Places `rel` under `root`. Refuses a `rel` that begins with "/" or holds a
// ".." component. Reads nothing from the file system.
boost::system::result<std::string, StorageError> safe_join(std::string_view root, std::string_view rel);

// True when the path's metadata can be read with links followed.
bool path_exists(const std::string& path);

// The I/O error for a path holding a NUL byte, which no system call can
// take: every file operation refuses such a path with it rather than act
// on the shorter path the C string would name.
inline StorageError nul_in_path_error() { return StorageError::io_message("file name contained an unexpected NUL byte"); }
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace fh::library
