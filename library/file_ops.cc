// Blocking file operations: creating folders, renaming, moving (whole across volumes), removing trees.
#include "library/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "library/folder_handle.h"
#include "library/folder_stack.h"
#include "library/path_names.h"
#include "library/storage.h"
#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"

namespace fh::library {
namespace {

std::mutex g_hook_mutex;
std::function<void(const std::string&)> g_before_place_hook;  // guarded by g_hook_mutex

void before_place(const std::string& target) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_place_hook;
  }
  if (hook) hook(target);
}

UniqueFd open_fd(const char* path, int flags, mode_t mode = 0) {
  return UniqueFd(retry_eintr([&] { return ::open(path, flags | O_CLOEXEC, mode); }));
}

bool lstat_ok(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir_followed(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// One mkdir; EEXIST on a folder (or a link to one) counts as success.
int make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int e = errno;
  if (e == EEXIST && is_dir_followed(path.c_str())) return 0;
  return e;
}

// Data copy between two open files, from their current offsets: in-kernel
// copy first, then sendfile, then plain reads and writes where neither is
// supported between these two files. Returns 0 or an errno.
int copy_contents(int src, int dst, off_t size_hint) {
  auto unsupported = [](int e) { return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM; };
  off_t total = 0;
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::copy_file_range(src, nullptr, dst, nullptr, std::size_t{1} << 30, 0); });
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) {
      // Some file systems report nothing to copy for files that have data;
      // only trust an end of file once something was copied or none is due.
      if (total > 0 || size_hint == 0) return 0;
      break;
    }
    if (!unsupported(errno)) return errno;
    break;
  }
  if (total == 0) {
    for (;;) {
      ssize_t n = retry_eintr([&] { return ::sendfile(dst, src, nullptr, std::size_t{1} << 30); });
      if (n > 0) {
        total += n;
        continue;
      }
      if (n == 0 && (total > 0 || size_hint == 0)) return 0;
      if (n < 0 && !(errno == EINVAL || errno == ENOSYS)) return errno;
      break;
    }
  }
  std::vector<char> buf(std::size_t{128} * 1024);
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(src, buf.data(), buf.size()); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = retry_eintr([&] { return ::write(dst, buf.data() + off, static_cast<std::size_t>(n - off)); });
      if (w < 0) return errno;
      off += w;
    }
  }
}

// Unlinks `path` only while it still names the file `mine` describes (the
// one we created): an entry another process put there meanwhile stays.
void discard_own_file(const struct stat& mine, const std::string& path) {
  struct stat there;
  if (::lstat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
    ::unlink(path.c_str());
}

// The entries of a folder being emptied, read whole before anything is
// removed so that removals do not disturb the directory stream.
struct Listing {
  std::vector<std::string> names;
  std::vector<unsigned char> types;  // d_type of each name
  std::size_t next = 0;
};

int read_listing(DIR* dir, Listing& out) {
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) return errno;
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    out.names.emplace_back(n);
    out.types.push_back(e->d_type);
  }
}

bool is_gone(int e) { return e == ENOENT; }

// `path` without its "." pieces, empty pieces and final "/": "a//b/./" ->
// "a/b", "./x" -> "x", "/./" -> "/", "." -> "". A leading "/" stays.
std::string without_dot_pieces(std::string_view path) {
  std::string out;
  if (!path.empty() && path.front() == '/') out.push_back('/');
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(i, end - i);
    if (!piece.empty() && piece != ".") {
      if (!out.empty() && out.back() != '/') out.push_back('/');
      out.append(piece);
    }
    i = end + 1;
  }
  return out;
}

}  // namespace

namespace testing {
void set_before_place_hook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_place_hook = std::move(hook);
}
}  // namespace testing

bool is_dangling_link(const std::string& path) {
  if (has_nul(path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return ::stat(path.c_str(), &st) != 0;
}

namespace {

// Creates `path`, which holds no "." pieces, and its missing ancestors.
OpResult make_dirs(const std::string& path) {
  if (path.empty() || path == "/") return {};
  int e = make_dir(path);
  if (e == 0) return {};
  if (e != ENOENT) return StorageError::io(e);
  // Some ancestor is missing: make the ancestors first, then this folder.
  std::string parent(parent_path(path));
  if (parent.empty() || parent == path) return StorageError::io(e);
  if (auto r = make_dirs(parent); !r) return r;
  e = make_dir(path);
  if (e != 0) return StorageError::io(e);
  return {};
}

}  // namespace

OpResult create_dirs(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  // "x/." names a folder only once "x" exists, so mkdir cannot make it: the
  // folders to make are those of the path without its "." pieces.
  return make_dirs(without_dot_pieces(path));
}

PlaceResult create_new_file(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  before_place(path);
  UniqueFd fd = open_fd(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) {
    if (errno == EEXIST) return Placement::target_exists;
    return StorageError::io(errno);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) return StorageError::io(errno);
  return Placement::placed;
}

PlaceResult rename_no_replace(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return nul_in_path_error();
  before_place(to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Placement::placed;
  const int e = errno;
  if (e == EEXIST) {
    // A dangling link at `to` counts as absent: the rename replaces it.
    if (!is_dangling_link(to)) return Placement::target_exists;
  } else if (e == EINVAL || e == ENOSYS) {
    // Either the file system does not take the flag, or the rename itself
    // is invalid (a folder into itself); the plain rename tells which.
    if (lstat_ok(to) && !is_dangling_link(to)) return Placement::target_exists;
  } else {
    return StorageError::io(e);
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return StorageError::io(errno);
  return Placement::placed;
}

PlaceResult copy_to_new_file(const std::string& from, const std::string& to) {
  if (has_nul(from) || has_nul(to)) return nul_in_path_error();
  // Non-blocking so that a FIFO is refused below instead of waited on.
  UniqueFd src = open_fd(from.c_str(), O_RDONLY | O_NONBLOCK);
  if (!src) return StorageError::io(errno);
  struct stat st;
  if (::fstat(src.get(), &st) != 0) return StorageError::io(errno);
  if (!S_ISREG(st.st_mode)) return StorageError::io_message(kNotRegularFileText);

  // Created with 0600 so the contents are never readable more widely than
  // the source's while the copy runs; the source's bits are set at the end.
  const std::string temp = temp_path_beside(to);
  UniqueFd dst = open_fd(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!dst) return StorageError::io(errno);
  struct stat mine;
  if (::fstat(dst.get(), &mine) != 0) return StorageError::io(errno);  // cannot happen on a fresh descriptor
  int e = copy_contents(src.get(), dst.get(), st.st_size);
  if (e == 0 && ::fchmod(dst.get(), st.st_mode & 07777) != 0) e = errno;
  // On stable storage before it takes the destination's name: otherwise a
  // power loss could leave that name on an empty or torn file.
  if (e == 0 && ::fdatasync(dst.get()) != 0) e = errno;
  if (e == 0 && ::close(dst.release()) != 0 && errno != EINTR) e = errno;
  if (e != 0) {
    dst.reset();
    discard_own_file(mine, temp);
    return StorageError::io(e);
  }
  auto placed = rename_no_replace(temp, to);
  if (!placed || *placed != Placement::placed) {
    discard_own_file(mine, temp);
    return placed;
  }
  const std::string parent(parent_path(to));
  if (int err = sync_directory(parent)) return StorageError::io(err);
  return Placement::placed;
}

int sync_directory(const std::string& dir) {
  UniqueFd fd = open_fd(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd) return (errno == EACCES || errno == EPERM) ? 0 : errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) return errno;
  return 0;
}

OpResult remove_file(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  if (::unlink(path.c_str()) != 0) return StorageError::io(errno);
  return {};
}

OpResult remove_tree(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  auto name = last_component(path);
  if (!name) return StorageError::io(EINVAL);
  std::string parent(parent_path(path));
  // However deep the tree, only a bounded number of its folders is open at
  // once: the removal must not take every descriptor the app has.
  auto opened = FolderStack::open(parent.empty() ? "." : parent.c_str());
  if (!opened) return StorageError::io(opened.error());
  FolderStack& folders = *opened;
  std::vector<Listing> listings;  // one for each folder below the base

  // Enters `child` of the deepest folder, open as `dir_fd`: a real folder is
  // pushed to be emptied, anything else (a link included) is unlinked.
  // Gives 0 or errno.
  auto enter = [&](int dir_fd, const std::string& child) -> int {
    if (int e = folders.push(child); e != 0) {
      if (e == ELOOP || e == ENOTDIR) {
        if (::unlinkat(dir_fd, child.c_str(), 0) == 0 || is_gone(errno)) return 0;
        return errno;
      }
      return is_gone(e) ? 0 : e;
    }
    Listing& listing = listings.emplace_back();
    return read_listing(*folders.top(), listing);  // the folder just pushed is open
  };

  if (int e = enter(::dirfd(*folders.top()), std::string(*name)); e != 0) return StorageError::io(e);
  while (!listings.empty()) {
    auto dir = folders.top();  // opens again a folder closed to stay within the budget
    if (!dir) return StorageError::io(dir.error());
    const int top_fd = ::dirfd(*dir);
    Listing& top = listings.back();
    if (top.next < top.names.size()) {
      const std::size_t i = top.next++;
      const std::string child = top.names[i];  // `top` is invalidated by a push
      int e = 0;
      if (top.types[i] == DT_DIR || top.types[i] == DT_UNKNOWN) {
        e = enter(top_fd, child);
      } else if (::unlinkat(top_fd, child.c_str(), 0) != 0) {
        e = errno;
        if (e == EISDIR)
          e = enter(top_fd, child);  // became a folder meanwhile
        else if (is_gone(e))
          e = 0;
      }
      if (e != 0) return StorageError::io(e);
      continue;
    }
    listings.pop_back();
    std::string done = folders.pop();  // closes the folder before it is removed
    auto above = folders.top();
    if (!above) return StorageError::io(above.error());
    if (::unlinkat(::dirfd(*above), done.c_str(), AT_REMOVEDIR) != 0 && !is_gone(errno)) return StorageError::io(errno);
  }
  return {};
}

}  // namespace fh::library
