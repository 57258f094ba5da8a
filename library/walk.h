// The directory walker behind folder listing: depth-first, one thread,
// directory order as the operating system returns it, ignore files honoured.
//
// Rules, for every entry below the root (the root itself is never yielded):
// - ".ignore" files apply in the root, every directory below it, and every
//   ancestor of the root's canonical form (links resolved; when the root
//   cannot be canonicalised no ancestor is consulted);
// - ".gitignore" files apply the same way, but for an entry only from its
//   own directory up to and including the nearest directory holding an
//   entry named ".git" or ".jj"; with no such directory, none applies;
// - for each kind, the nearest directory whose file has a matching rule
//   decides; when both kinds decide, ".ignore" wins;
// - with no deciding rule, a name beginning with "." is left out;
// - an entry left out is not yielded, and a directory left out is not
//   entered;
// - links below the root are yielded as entries and never followed; a root
//   that is a link to a directory is followed. A root that is not a
//   directory yields nothing.
//
// Each yielded entry costs exactly one lstat (fstatat relative to its open
// directory); entries that are left out are not stat'ed unless the
// directory listing gives no file type.
//
// Errors end the walk at once; their texts are the ones the listing shows
// after "walk error: ":
//   "<path>: IO error for operation on <path>: <os text>"   root, directory
//                                                          or entry unreadable
//   "<ignore file>: <os text>" / "<ignore file>: line N: error parsing glob
//   '<pattern>': <reason>"                                 an ancestor's
//                                                          ignore file
// Ignore files in the root or below that cannot be read or hold bad
// patterns are passed over: the rules that could be read apply.
//
// Thread-safety: walk() holds no shared state; call it from any thread.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include <boost/system/result.hpp>

#include "library/storage_error.h"

namespace fh::library::walk {

struct Entry {
  std::string_view rel;   // relative to the root, "/"-separated, bytes as on disk
  std::string_view name;  // the last component of rel
  const struct stat& st;  // lstat of the entry
};

struct Options {
  // Folders below the root kept open at once; deeper ones close the
  // shallowest and reopen it when the walk comes back to it.
  int max_open_dirs = 64;
  // Test seam: called with a directory's relative path ("" for the root)
  // once its entries have been read and before any of them is examined.
  std::function<void(std::string_view rel_dir)> after_read_dir;
};

// Walks `root` (a path used exactly as written) and calls `visit` for every
// entry the rules let through, in walk order. The views in Entry are valid
// only during the call. Fails with a Walk error.
boost::system::result<void, StorageError> walk(const std::string& root, const std::function<void(const Entry&)>& visit,
                                               const Options& options = {});

}  // namespace fh::library::walk
