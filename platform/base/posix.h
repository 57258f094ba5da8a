// Small POSIX helpers shared by every layer, next to UniqueFd: the operating
// system's error texts, the retry of calls a signal interrupted, the owner
// of a directory stream, and opening a file to read without waiting on it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/base/unique_fd.h"

namespace fh {

// The operating system's message for an error number followed by
// " (os error N)": "No such file or directory (os error 2)". The form every
// I/O error text of this program takes. Thread-safe.
std::string os_error_text(int os_errno);

// The operating system's message alone: "No such file or directory".
// Thread-safe.
std::string os_error_message(int os_errno);

// Calls `call` again for as long as it fails with EINTR, for the system
// calls that report failure as -1 with errno set (open, read, write,
// openat, ...). Never wrap close(): on Linux a close interrupted by a signal
// has closed the descriptor all the same. Returns the last result; errno
// holds the failure's number when that is -1.
template <class Call>
auto retry_eintr(Call&& call) {
  for (;;) {
    auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

// Closes a directory stream (and the descriptor it holds).
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// A move-only owner of a directory stream.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Opens `path` (links followed) to read a regular file from it, and never
// waits on what the path names: a FIFO, a device or a socket is refused
// without being opened (or, when it took the place of a regular file in
// between, opened without waiting and then refused). On success gives 0
// with `fd` (blocking, close-on-exec, never a controlling terminal) and `st`
// (its fstat, so st.st_size is the size the file had when it was opened).
// Otherwise an error number, EISDIR for a folder, or kNotRegularFile for any
// other entry that is not a regular file. Blocking (it opens a file);
// thread-safe.
inline constexpr int kNotRegularFile = -1;
inline constexpr const char* kNotRegularFileMessage = "not a regular file";
int open_regular_file(const char* path, UniqueFd& fd, struct stat& st);

}  // namespace fh
