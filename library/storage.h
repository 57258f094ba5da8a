// Reading, atomic writing and hashing of document files: the building blocks
// of fs_read_file, fs_write_file and fs_compute_hash (library/commands.h).
//
// The functions marked "blocking" do file-system work and belong on the
// blocking pool (rt::on_blocking); the others are pure. All are thread-safe
// and report failures as values, never as exceptions (except allocation
// failure and a random source that fails, which the dispatcher catches).
#pragma once

#include <boost/json/string.hpp>
#include <boost/system/result.hpp>
#include <string>
#include <string_view>

#include "library/storage_error.h"

namespace fh::library {

template <class T>
using StorageResult = boost::system::result<T, StorageError>;

// The name of the temporary file a write of `file_name` goes through: the
// name without its extension, ".", the extension (empty when there is none),
// ".tmp." and `uuid`. A name has an extension when it holds a "." that is
// not its first character: notes.md -> notes.md.tmp.<uuid>,
// README -> README..tmp.<uuid>, .gitignore -> .gitignore..tmp.<uuid>,
// memo. -> memo..tmp.<uuid>.
// Only when that name would be longer than `name_max` bytes (the longest
// name the folder's file system takes) is the part before ".tmp." cut short
// so that it fits, at the end of a whole UTF-8 character; the ".tmp." and
// the UUID, which keeps the name unique, stay whole.
inline constexpr std::size_t kNoNameLimit = static_cast<std::size_t>(-1);
std::string temp_file_name(std::string_view file_name, std::string_view uuid, std::size_t name_max = kNoNameLimit);

// The temporary file beside `target` that a write (or a copy) of `target`
// goes through: target's folder joined with temp_file_name of its last
// component and a fresh UUID, within the name limit of the folder's file
// system (pathconf's _PC_NAME_MAX; none when it cannot be told). Not pure:
// draws on the random source and asks the file system.
std::string temp_path_beside(std::string_view target);

// True when a folder-relative path names a directory rather than a file:
// it is empty, or its last "/"-separated segment is empty or ".".
bool rel_names_directory(std::string_view rel);

// `base` joined with `rel` with no check: a `rel` that begins with "/"
// replaces `base`; otherwise a "/" goes between them unless `base` is empty
// or already ends with "/".
std::string plain_join(std::string_view base, std::string_view rel);

// Blocking. The whole file at `path`, read into a JSON string (the form the
// reply takes, so the bytes are not copied again). The file is opened
// without waiting on it (open_regular_file in platform/base/posix.h) and
// read up to the size it had then: bytes a writer appends meanwhile are not
// read, and a file that shrank gives what is left. A file that reports the
// size 0 is read to its end. A file larger than `max_bytes` (at most what a
// JSON string holds) fails at once, before anything is read, with "file is
// too large to read into memory: " and the path. Io on failure, including
// a directory (EISDIR), a FIFO, socket or device ("not a regular file") and
// a path holding a NUL byte.
StorageResult<boost::json::string> read_file_for_reply(const std::string& path,
                                                       std::size_t max_bytes = boost::json::string::max_size());

// Blocking. The content hash (64 lower-case hex digits of SHA-256) of the
// file at `path`, read in chunks of kHashChunk bytes so that memory use does
// not grow with the file. Opened and bounded like read_file_for_reply: the
// hash is that of the bytes up to the size the file had when it was opened;
// there is no size limit. Io on failure.
inline constexpr std::size_t kHashChunk = std::size_t{1} << 20;
StorageResult<std::string> hash_file(const std::string& path);

// Blocking. Replaces the file `target` with `content` through a temporary
// file in the same directory (named by temp_file_name with a fresh UUID,
// created exclusively with mode 0666 less the umask): the content is written
// in full and flushed to stable storage, the temporary file is renamed onto
// `target`, and the directory is flushed so the rename survives a power
// loss. On any failure before the rename the target is untouched; the
// temporary file is removed whenever the operation fails. The parent
// directory must exist (create_dirs in library/file_ops.h makes it). Io on
// failure.
StorageResult<void> write_file_atomically(const std::string& target, std::string_view content);

}  // namespace fh::library
