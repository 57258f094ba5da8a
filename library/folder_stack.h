// The folders along one path down a tree, as a walk or a removal descends
// into them, with a bound on how many of them are open at once, so that a
// tree of any depth can be walked within the process's descriptor limit.
//
// Level 0 is the base folder, open for the stack's whole life. push() opens
// a folder inside the deepest level and makes it the new deepest level; when
// that leaves more than `max_open` levels below the base open, the
// shallowest of them is closed. A closed level is opened again when top()
// needs it: by walking down from the base one name at a time (so no path
// length limit applies), where every folder on the way must still be the
// one that was pushed there (the same device and inode). A folder that is
// not fails the reopen with ENOENT, as a folder that vanished does. A reopen
// keeps up to `max_open` levels open again, so climbing out of a deep tree
// costs one walk down per `max_open` levels.
//
// Every descriptor is opened with O_CLOEXEC, and folders below the base
// never through a link (O_NOFOLLOW).
//
// Thread-safety: none; one owner at a time. Failures are errno values.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <boost/system/result.hpp>
#include <string>
#include <vector>

#include "platform/base/posix.h"

namespace fh::library {

class FolderStack {
 public:
  static constexpr int kDefaultMaxOpen = 64;

  // Opens `path` (links followed) as the base folder. `max_open` is at
  // least 1. Fails with the errno of the open.
  static boost::system::result<FolderStack, int> open(const char* path, int max_open = kDefaultMaxOpen);

  FolderStack(FolderStack&&) noexcept = default;
  FolderStack& operator=(FolderStack&&) noexcept = default;

  // Levels below the base.
  int depth() const { return static_cast<int>(levels_.size()) - 1; }

  // Opens the folder `name` inside the deepest level and makes it the
  // deepest level. Gives 0 or errno: ELOOP or ENOTDIR when `name` is not a
  // folder (a link to one included); on failure nothing changes.
  int push(const std::string& name);

  // Drops the deepest level, closing it, and gives its name. depth() must
  // be above 0.
  std::string pop();

  // The deepest level's directory stream, opened again when it was closed.
  // Right after push() it stands at the folder's start; after a reopen it
  // starts over as well.
  boost::system::result<DIR*, int> top();

 private:
  struct Level {
    std::string name;  // in the level above; empty for the base
    dev_t dev = 0;
    ino_t ino = 0;
    UniqueDir dir;  // null while closed
  };

  FolderStack(UniqueDir base, int max_open);
  int reopen_deepest();

  std::vector<Level> levels_;
  int max_open_;
  int oldest_open_ = 1;  // levels oldest_open_ .. depth() are the open ones below the base
};

}  // namespace fh::library
