// ScratchDir's writers (scratch_dir.h).
#include "tests/unit/support/scratch_dir.h"

#include <filesystem>

namespace fh::testing {

// Parent folders are made first, so a nested rel such as a/b/c works. The mode is always given,
// 0755 or 0644, so the file's bits do not depend on the umask.
std::string ScratchDir::write(std::string_view rel, std::string_view content, bool executable) const {
  std::string path = *this / rel;
  make_dirs(std::filesystem::path(path).parent_path().string());
  write_file(path, content, executable ? std::optional<mode_t>(0755) : std::optional<mode_t>(0644));
  return path;
}

std::string ScratchDir::mkdirs(std::string_view rel) const {
  std::string path = *this / rel;
  make_dirs(path);
  return path;
}

}  // namespace fh::testing
