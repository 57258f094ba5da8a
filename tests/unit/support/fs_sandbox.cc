// Temporary folders and small file helpers for tests (fs_sandbox.h).
#include "tests/unit/support/fs_sandbox.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fh::testing {

TempDir::TempDir(const std::string& base) {
  std::string tmpl = base + "/fh-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp replaces the XXXXXX in place and needs a writable NUL-terminated buffer. It creates
  // the folder with mode 0700, and `base` must already exist.
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed under " + base);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Errors go into ec, so the destructor never throws and leftover files are simply left behind.
  std::error_code ec;
  // Folders a test made read-only would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the symlink check keeps folders outside the sandbox from
    // being chmodded through a link.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
  {
    // The inner scope closes the stream before chmod, so the bytes are written first. An existing
    // file is truncated.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // chmod is not masked by the umask, so the file gets exactly `mode`.
  if (mode) ::chmod(path.c_str(), *mode);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Throws std::filesystem_error on failure. Folders that already exist are not an error.
void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void make_link(const std::string& target, const std::string& link) {
  // The target is not checked, so links that point nowhere can be made.
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

Kind kind_of(const std::string& path) {
  struct stat st;
  // lstat reports a link itself rather than what it points to.
  if (::lstat(path.c_str(), &st) != 0) return Kind::missing;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::directory;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  return Kind::other;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  // Unlike kind_of, stat follows links. For a missing path, every bit of the result is set.
  if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  // Drops the file-type bits, for example 0100644 gives 0644.
  return st.st_mode & 07777;
}

mode_t current_umask() {
  // umask can be read only by setting it, so it is set to 022 and the old value is put straight
  // back.
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

}  // namespace fh::testing
