// Folder handles and safe_join, the path-safety rule of folder-relative paths.
#include "library/folder_handle.h"

#include <sys/stat.h>

namespace fh::library {

boost::system::result<std::string, StorageError> safe_join(std::string_view root, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/')
    return StorageError::invalid_path("absolute path not allowed: " + std::string(rel));
  // Each "/"-separated piece is compared whole: "a..b" passes and "x/.." is refused; the bound
  // start <= size also checks the piece after the last "/".
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    if (rel.substr(start, end - start) == "..")
      return StorageError::invalid_path("`..` not allowed in: " + std::string(rel));
    start = end + 1;
  }
  std::string out(root);
  // Root "/a/" with "b" gives "/a/b"; an empty root leaves rel unchanged.
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

bool path_exists(const std::string& path) {
  // A path with a NUL byte gives false rather than stat a shorter path.
  if (path.find('\0') != std::string::npos) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace fh::library
