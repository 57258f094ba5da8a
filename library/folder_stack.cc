// A path of open folders with a bound on open descriptors (see
// folder_stack.h).
#include "library/folder_stack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/unique_fd.h"

namespace fh::library {
namespace {

constexpr int kSubdirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A stream for the directory open as `fd`, which it takes over either way.
boost::system::result<UniqueDir, int> stream_of(UniqueFd fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) return errno;
  fd.release();
  return UniqueDir(dir);
}

}  // namespace

FolderStack::FolderStack(UniqueDir base, int max_open) : max_open_(max_open < 1 ? 1 : max_open) {
  levels_.push_back(Level{{}, 0, 0, std::move(base)});
}

boost::system::result<FolderStack, int> FolderStack::open(const char* path, int max_open) {
  UniqueFd fd(retry_eintr([&] { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return errno;
  auto dir = stream_of(std::move(fd));
  if (!dir) return dir.error();
  return FolderStack(std::move(*dir), max_open);
}

int FolderStack::push(const std::string& name) {
  auto parent = top();
  if (!parent) return parent.error();
  UniqueFd fd(retry_eintr([&] { return ::openat(::dirfd(*parent), name.c_str(), kSubdirFlags); }));
  if (!fd) return errno;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return errno;
  auto dir = stream_of(std::move(fd));
  if (!dir) return dir.error();
  levels_.push_back(Level{name, st.st_dev, st.st_ino, std::move(*dir)});
  if (depth() - oldest_open_ + 1 > max_open_) levels_[oldest_open_++].dir.reset();
  return 0;
}

std::string FolderStack::pop() {
  std::string name = std::move(levels_.back().name);
  levels_.pop_back();
  if (oldest_open_ > depth() + 1) oldest_open_ = depth() + 1;
  return name;
}

boost::system::result<DIR*, int> FolderStack::top() {
  if (!levels_.back().dir) {
    if (int err = reopen_deepest()) return err;
  }
  return levels_.back().dir.get();
}

// Every level from 1 to the deepest is closed here (the open ones are
// always the deepest few). Walks down from the base and keeps the last
// max_open_ levels open.
int FolderStack::reopen_deepest() {
  const int deepest = depth();
  const int keep_from = deepest - max_open_ + 1 > 1 ? deepest - max_open_ + 1 : 1;
  UniqueFd passing;  // the folder just walked through, when it is not kept
  int at = ::dirfd(levels_[0].dir.get());
  int err = 0;
  int j = 1;
  for (; j <= deepest; ++j) {
    Level& level = levels_[j];
    UniqueFd fd(retry_eintr([&] { return ::openat(at, level.name.c_str(), kSubdirFlags); }));
    if (!fd) {
      err = errno;
      break;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
      err = errno;
      break;
    }
    if (st.st_dev != level.dev || st.st_ino != level.ino) {
      err = ENOENT;  // another folder now stands where this one was
      break;
    }
    at = fd.get();
    if (j < keep_from) {
      passing = std::move(fd);
      continue;
    }
    auto dir = stream_of(std::move(fd));
    if (!dir) {
      err = dir.error();
      break;
    }
    level.dir = std::move(*dir);
  }
  if (err) {
    for (int k = keep_from; k < j; ++k) levels_[k].dir.reset();
    return err;
  }
  oldest_open_ = keep_from;
  return 0;
}

}  // namespace fh::library
