// Blocking file-system operations behind the folder and path commands:
// folder creation, exclusive file creation, renames that never replace an
// entry, the copy used when a move cannot rename, and removal of a whole
// subtree. (Whole-file reads live in library/storage.h.)
//
// Every call blocks and is meant for the runtime's blocking pool. All are
// thread-safe: they keep no state (except the test hook below) and use only
// file descriptors of their own, opened with O_CLOEXEC and closed before they
// return. Paths are byte strings used as given; a path holding a NUL byte is
// refused with nul_in_path_error() before any system call. Failures are
// StorageError values (kind Io); nothing throws.
#pragma once

#include <boost/system/result.hpp>
#include <functional>
#include <string>

#include "library/storage_error.h"

namespace fh::library {

using OpResult = boost::system::result<void, StorageError>;

// How an operation that places a new entry at a path ended.
enum class Placement {
  placed,         // the entry is there now
  target_exists,  // something was already there; nothing was changed
};
using PlaceResult = boost::system::result<Placement, StorageError>;

// Creates the folder `path` and every missing ancestor (mode 0777 less the
// process's file-creation mask). Existing folders, and links to folders, are
// accepted. An existing entry that is not a folder fails with the operating
// system's error for an existing entry (EEXIST). "." pieces and doubled "/"
// are dropped first, so "x/." and "a//b/./" make "x" and "a/b" as "x" and
// "a/b" would; the empty path, "." and "/" succeed at once. On failure,
// folders created so far stay.
OpResult create_dirs(const std::string& path);

// Creates `path` as a new empty file (mode 0666 less the mask), exclusively:
// an entry already there, a dangling link included, is left untouched and
// gives target_exists.
PlaceResult create_new_file(const std::string& path);

// Renames `from` to `to` in one operation that never replaces an existing
// entry: an entry at `to` gives target_exists and nothing changes. The one
// exception is a link at `to` whose target cannot be reached (a dangling
// link), which the rename replaces. Where the file system refuses the
// no-replace flag (EINVAL, ENOSYS), an entry seen at `to` still gives
// target_exists, and otherwise a plain rename is made. Folders and files
// alike.
PlaceResult rename_no_replace(const std::string& from, const std::string& to);

// The text of the error for a copy source that is not a regular file.
inline constexpr const char* kNotRegularFileText =
    "the source path is neither a regular file nor a symlink to a regular file";

// Copies the regular file `from` (links followed) to a new file `to`,
// contents and permission bits. A source that is not a regular file fails
// with kNotRegularFileText (and a FIFO is never waited on). The copy is
// made under a temporary name beside `to` (temp_path_beside in
// library/storage.h), flushed to stable storage, and then moved to `to` with
// rename_no_replace: an entry already at `to` gives target_exists, except a
// dangling link, which the copy replaces; the folder is flushed after.
// So `to` is either absent or the whole copy, whenever the copy fails and
// even when the process is killed part-way (a killed copy leaves at most a
// temporary file). Whatever the copy made is removed again on failure, and
// only while it is still the file the copy created (same device and inode):
// never an entry another process put in its place. The source is never
// changed.
PlaceResult copy_to_new_file(const std::string& from, const std::string& to);

// Flushes the folder `dir` ("" for the working directory) so that a rename
// or link into it survives a power loss; 0 or an errno. A folder that may
// not be opened, or a file system that cannot flush folders, counts as done.
int sync_directory(const std::string& dir);

// Removes `path` as a file: a link is removed, not its target.
OpResult remove_file(const std::string& path);

// Removes `path` and, when it is a real folder, everything beneath it. A
// link, to a folder or anything else, is removed itself and its target left
// alone; links found inside the folder are likewise removed as links, never
// followed, and every step works on directory descriptors opened with
// O_NOFOLLOW, so an entry swapped for a link while the removal runs is not
// followed either. However deep the tree, at most FolderStack's default
// number of its folders is open at once (library/folder_stack.h); a folder
// closed on the way down and found replaced on the way back up fails the
// removal with ENOENT. The removal stops at the first failure; what it took
// before stays removed. Entries that vanish on their own meanwhile are no
// failure.
OpResult remove_tree(const std::string& path);

// True when `path` itself is a symbolic link whose target cannot be reached.
bool is_dangling_link(const std::string& path);

namespace testing {
// A seam for tests of concurrent creators: when set, `hook` is called with
// the target path just before create_new_file, rename_no_replace and
// copy_to_new_file act on it (after every check a command makes; for the
// copy, once the temporary copy is whole, before it is moved into place). Set it only
// while no command runs; pass an empty function to clear it.
void set_before_place_hook(std::function<void(const std::string& target)> hook);
}  // namespace testing

}  // namespace fh::library
