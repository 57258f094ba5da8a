// Looking up the sidecar programs next to the executable.
#include "library/sidecar.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "library/storage_error.h"

namespace fh::library {

// readlink does not add a NUL and stops at the buffer's size, so a result that fills the buffer
// may be cut short. The loop doubles the buffer, starting at 256, until the length comes back
// strictly shorter: a 300-byte path gives 256 first, then 300 with a 512-byte buffer, and that one
// is kept.
PathOrError current_exe() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return PathOrError(boost::system::in_place_error, "current_exe failed: " + os_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return PathOrError(boost::system::in_place_value, std::move(buf));
    }
    buf.resize(buf.size() * 2);  // possibly truncated: try a larger buffer
  }
}

// Trace: "a/b//" loses its trailing slashes to become "a/b" and has the parent "a". "/x" has the
// parent "/" because the text before its slash is empty.
std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  auto parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

PathOrError sidecar_path(std::string_view name, const ExecutablePathSource& exe) {
  auto exe_path = exe();
  // The source's own error is passed on unchanged, with no sidecar text added.
  if (!exe_path) return exe_path;
  auto dir = parent_path(*exe_path);
  if (!dir) return PathOrError(boost::system::in_place_error, "executable has no parent directory");
  std::string joined = join_path(*dir, name);
  struct stat st;
  // stat follows links, so a link whose target is missing counts as not found.
  if (::stat(joined.c_str(), &st) != 0) {
    return PathOrError(boost::system::in_place_error,
                       "bundled '" + std::string(name) + "' sidecar not found at " + joined);
  }
  return PathOrError(boost::system::in_place_value, std::move(joined));
}

PathOrError sidecar_path(std::string_view name) { return sidecar_path(name, current_exe); }

}  // namespace fh::library
