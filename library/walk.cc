// The listing walk: depth-first under ignore rules, with a bounded number of open folders.
#include "library/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "library/folder_handle.h"
#include "library/folder_stack.h"
#include "library/ignore.h"
#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"

namespace fh::library::walk {
namespace {

using ignore::IgnoreFile;
using ignore::Match;

// The contents of a small file, nullopt when it does not exist, or errno.
// Opens non-blocking so that a pipe in its place cannot stall the walk; a
// non-regular file other than a directory reads as empty.
boost::system::result<std::optional<std::string>, int> read_ignore_file(int dirfd, const char* name) {
  int fd = retry_eintr([&] { return ::openat(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<std::string>();
    return errno;
  }
  UniqueFd owner(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  std::string out;
  if (!S_ISREG(st.st_mode)) return std::optional<std::string>(std::move(out));
  out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    ssize_t n = retry_eintr([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return errno;
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

struct Frame {
  const IgnoreFile* ign = nullptr;
  const IgnoreFile* git = nullptr;
  int ign_chain = -1;  // nearest frame at or above this one with .ignore rules
  int git_chain = -1;  // the same for .gitignore
  int repo_top = -1;   // nearest frame at or above holding ".git"/".jj"
  std::size_t offset = 0;  // where paths relative to this directory start in the path buffer
};

struct Item {
  std::uint32_t off;
  std::uint32_t len;
  unsigned char type;
};

// What the walk keeps of one folder on its current path; the folder itself
// is held open (or not) by the FolderStack.
struct Level {
  std::string names;
  std::vector<Item> items;
  std::size_t next = 0;
  std::size_t path_len = 0;  // length of this directory's path in the buffer
  std::unique_ptr<IgnoreFile> ign, git;
  bool has_ignore = false, has_gitignore = false, has_marker = false;
};

class Walker {
 public:
  Walker(const std::string& root, const std::function<void(const Entry&)>& visit, const Options& options)
      : root_(root), visit_(visit), options_(options) {}

  boost::system::result<void, StorageError> run();

 private:
  std::string shown(std::string_view rel) const {
    if (rel.empty()) return root_;
    std::string p = root_;
    if (!p.empty() && p.back() != '/') p.push_back('/');
    p.append(rel);
    return p;
  }
  StorageError io_error(std::string_view rel, int err) const {
    std::string p = shown(rel);
    return StorageError::walk(p + ": IO error for operation on " + p + ": " + os_error_text(err));
  }
  std::string_view current_rel() const { return std::string_view(buf_).substr(root_off_); }

  // Reads the whole directory into `level`; errno on failure.
  int read_dir(Level& level, DIR* dir);
  void push_frame(Level& level, int dir_fd);
  boost::system::result<void, StorageError> load_ancestors(bool root_has_marker);
  Match decide(int frame, std::string_view base, bool is_dir) const;

  const std::string& root_;
  const std::function<void(const Entry&)>& visit_;
  const Options& options_;
  std::string buf_;  // canonical root, then "/" and the relative path of the current entry
  std::size_t root_off_ = 1;
  std::vector<Frame> frames_;
  std::vector<std::unique_ptr<IgnoreFile>> ancestor_files_;
  std::vector<std::unique_ptr<Level>> levels_;
};

int Walker::read_dir(Level& level, DIR* dir) {
  level.names.clear();
  level.items.clear();
  level.next = 0;
  level.ign.reset();
  level.git.reset();
  level.has_ignore = level.has_gitignore = level.has_marker = false;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      if (errno == EINTR) continue;
      if (errno != 0) return errno;
      break;
    }
    const char* n = d->d_name;
    if (n[0] == '.') {
      if (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')) continue;
      if (std::strcmp(n, ".ignore") == 0) level.has_ignore = true;
      else if (std::strcmp(n, ".gitignore") == 0) level.has_gitignore = true;
      else if (std::strcmp(n, ".git") == 0 || std::strcmp(n, ".jj") == 0) level.has_marker = true;
    }
    std::size_t len = std::strlen(n);
    level.items.push_back({static_cast<std::uint32_t>(level.names.size()), static_cast<std::uint32_t>(len), d->d_type});
    level.names.append(n, len);
  }
  return 0;
}

// Loads the directory's own ignore files (failures pass silently) and
// pushes its frame. buf_ holds the directory's path.
void Walker::push_frame(Level& level, int fd) {
  Frame f;
  int self = static_cast<int>(frames_.size());
  const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
  f.repo_top = level.has_marker ? self : (parent ? parent->repo_top : -1);
  if (level.has_ignore) {
    auto text = read_ignore_file(fd, ".ignore");
    if (text && *text) {
      auto file = std::make_unique<IgnoreFile>(IgnoreFile::parse(**text));
      if (!file->empty()) level.ign = std::move(file);
    }
  }
  if (level.has_gitignore && f.repo_top >= 0) {
    auto text = read_ignore_file(fd, ".gitignore");
    if (text && *text) {
      auto file = std::make_unique<IgnoreFile>(IgnoreFile::parse(**text));
      if (!file->empty()) level.git = std::move(file);
    }
  }
  f.ign = level.ign.get();
  f.git = level.git.get();
  f.ign_chain = f.ign ? self : (parent ? parent->ign_chain : -1);
  f.git_chain = f.git ? self : (parent ? parent->git_chain : -1);
  f.offset = buf_.size() + 1;
  frames_.push_back(f);
}

Match Walker::decide(int frame, std::string_view base, bool is_dir) const {
  const char* data = buf_.data();
  std::size_t size = buf_.size();
  for (int i = frames_[frame].ign_chain; i >= 0; i = i > 0 ? frames_[i - 1].ign_chain : -1) {
    const Frame& f = frames_[i];
    Match m = f.ign->match(std::string_view(data + f.offset, size - f.offset), base, is_dir);
    if (m != Match::None) return m;
  }
  int top = frames_[frame].repo_top;
  if (top < 0) return Match::None;
  for (int i = frames_[frame].git_chain; i >= top; i = i > 0 ? frames_[i - 1].git_chain : -1) {
    const Frame& f = frames_[i];
    Match m = f.git->match(std::string_view(data + f.offset, size - f.offset), base, is_dir);
    if (m != Match::None) return m;
  }
  return Match::None;
}

// Frames for the ancestors of the root's canonical form, outermost first.
// Their ignore files must be readable and well-formed.
boost::system::result<void, StorageError> Walker::load_ancestors(bool root_has_marker) {
  std::unique_ptr<char, decltype(&std::free)> canon(::realpath(root_.c_str(), nullptr), &std::free);
  if (!canon) {
    buf_.clear();
    root_off_ = 1;
    return {};
  }
  std::string base = canon.get();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base == "/") base.clear();
  buf_ = base;
  root_off_ = base.size() + 1;

  // Ancestor directories: "/", then every proper prefix ending before a "/".
  std::vector<std::size_t> ends;  // ancestor path = base.substr(0, end), "/" for 0
  for (std::size_t i = 0; i < base.size(); ++i)
    if (base[i] == '/') ends.push_back(i);
  std::size_t n = ends.size();
  std::vector<bool> marker(n, false);
  auto dir_of = [&](std::size_t k) { return ends[k] == 0 ? std::string("/") : base.substr(0, ends[k]); };
  for (std::size_t k = 0; k < n; ++k) {
    std::string d = dir_of(k);
    if (d.back() != '/') d.push_back('/');
    struct stat st;
    marker[k] = ::lstat((d + ".git").c_str(), &st) == 0 || ::lstat((d + ".jj").c_str(), &st) == 0;
  }
  // The .gitignore files of ancestors apply to the root's entries only
  // between the nearest repository marker and the root.
  std::size_t git_from = n;  // first ancestor index whose .gitignore applies
  if (!root_has_marker) {
    for (std::size_t k = n; k-- > 0;)
      if (marker[k]) {
        git_from = k;
        break;
      }
  }
  UniqueFd dirfd;
  for (std::size_t k = 0; k < n; ++k) {
    std::string d = dir_of(k);
    Frame f;
    int self = static_cast<int>(frames_.size());
    const Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    f.repo_top = marker[k] ? self : (parent ? parent->repo_top : -1);
    f.offset = ends[k] + 1;
    for (int kind = 0; kind < 2; ++kind) {
      if (kind == 1 && k < git_from) continue;
      const char* file_name = kind == 0 ? ".ignore" : ".gitignore";
      std::string path = d + (d.back() == '/' ? "" : "/") + file_name;
      auto text = read_ignore_file(AT_FDCWD, path.c_str());
      if (!text) return StorageError::walk(path + ": " + os_error_text(text.error()));
      if (!*text) continue;
      auto file = std::make_unique<IgnoreFile>(IgnoreFile::parse(**text));
      if (!file->errors().empty()) {
        const auto& e = file->errors().front();
        return StorageError::walk(path + ": line " + std::to_string(e.line) + ": error parsing glob '" + e.pattern +
                                  "': " + e.reason);
      }
      if (file->empty()) continue;
      (kind == 0 ? f.ign : f.git) = file.get();
      ancestor_files_.push_back(std::move(file));
    }
    f.ign_chain = f.ign ? self : (parent ? parent->ign_chain : -1);
    f.git_chain = f.git ? self : (parent ? parent->git_chain : -1);
    frames_.push_back(f);
  }
  return {};
}

boost::system::result<void, StorageError> Walker::run() {
  if (has_nul(root_)) {
    std::string msg = nul_in_path_error().detail();
    return StorageError::walk(root_ + ": IO error for operation on " + root_ + ": " + msg);
  }
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0) return io_error({}, errno);
  if (!S_ISDIR(st.st_mode)) return {};  // a file root yields only itself, which is never listed

  auto opened = FolderStack::open(root_.c_str(), options_.max_open_dirs);
  if (!opened) return io_error({}, opened.error());
  FolderStack& folders = *opened;
  levels_.push_back(std::make_unique<Level>());
  DIR* root_dir = *folders.top();  // the base is always open
  if (int err = read_dir(*levels_[0], root_dir)) return io_error({}, err);

  if (auto r = load_ancestors(levels_[0]->has_marker); !r) return r;
  if (options_.after_read_dir) options_.after_read_dir({});
  levels_[0]->path_len = buf_.size();
  push_frame(*levels_[0], ::dirfd(root_dir));
  int ancestors = static_cast<int>(frames_.size()) - 1;

  int depth = 0;
  while (depth >= 0) {
    Level& level = *levels_[depth];
    if (level.next == level.items.size()) {
      frames_.pop_back();
      if (depth > 0) folders.pop();
      --depth;
      continue;
    }
    auto dir = folders.top();  // a folder closed to stay within the budget opens again here
    if (!dir) return io_error(std::string_view(buf_).substr(root_off_, level.path_len - root_off_), dir.error());
    const int dfd = ::dirfd(*dir);
    const Item item = level.items[level.next++];
    std::string_view name(level.names.data() + item.off, item.len);
    buf_.resize(level.path_len);
    buf_.push_back('/');
    std::size_t name_off = buf_.size();
    buf_.append(name);
    const char* cname = buf_.c_str() + name_off;

    bool have_stat = false;
    bool is_dir;
    if (item.type == DT_UNKNOWN) {
      if (::fstatat(dfd, cname, &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error(current_rel(), errno);
      have_stat = true;
      is_dir = S_ISDIR(st.st_mode);
    } else {
      is_dir = item.type == DT_DIR;
    }

    Match m = decide(ancestors + depth, std::string_view(cname, item.len), is_dir);
    if (m == Match::Ignore || (m == Match::None && name[0] == '.')) continue;

    if (!have_stat && ::fstatat(dfd, cname, &st, AT_SYMLINK_NOFOLLOW) != 0) return io_error(current_rel(), errno);
    visit_(Entry{current_rel(), std::string_view(cname, item.len), st});
    if (!S_ISDIR(st.st_mode)) continue;

    if (int err = folders.push(std::string(name))) return io_error(current_rel(), err);
    if (levels_.size() <= static_cast<std::size_t>(depth + 1)) levels_.push_back(std::make_unique<Level>());
    Level& child = *levels_[depth + 1];
    DIR* child_dir = *folders.top();  // just opened
    if (int err = read_dir(child, child_dir)) return io_error(current_rel(), err);
    if (options_.after_read_dir) options_.after_read_dir(current_rel());
    child.path_len = buf_.size();
    push_frame(child, ::dirfd(child_dir));
    ++depth;
  }
  return {};
}

}  // namespace

boost::system::result<void, StorageError> walk(const std::string& root, const std::function<void(const Entry&)>& visit,
                                               const Options& options) {
  Walker w(root, visit, options);
  return w.run();
}

}  // namespace fh::library::walk
