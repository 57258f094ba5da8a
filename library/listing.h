// Folder registration and listing: the bodies of fs_register_folder and
// fs_list_files, callable without the async runtime.
//
// Both do all their file-system work on the calling thread, hold no state
// and take no locks.
#pragma once

#include <memory>
#include <string>

#include <boost/json/value.hpp>
#include <boost/system/result.hpp>

#include "library/folder_handle.h"
#include "platform/core/app.h"
#include "library/storage_error.h"

namespace fh::library {

// Checks that `path` names a directory (links followed) and makes a handle
// with a fresh id, `path` unchanged and the name rule applied. Fails with
// NotFound when the path's metadata cannot be read, InvalidPath
// "not a directory: <path>" otherwise.
boost::system::result<FolderHandle, StorageError> register_folder(const std::string& path);

// The handle's name for a path: its last component (trailing "/" and "."
// segments ignored) when that is valid UTF-8, else "(root)".
std::string folder_display_name(const std::string& path);

// Every entry below `root` the ignore rules let through, as a JSON array of
// {"path","name","kind","size_bytes","mtime_ms"} objects in walk order.
// Fails with a Walk error; no partial list is returned.
boost::system::result<boost::json::value, StorageError> list_folder(const std::string& root);

// The same entries as list_folder's, kept in a compact form of their own and
// made into JSON values or the page's table form only when the reply is
// sent: what fs_list_files answers. Fails as list_folder does.
boost::system::result<std::shared_ptr<const platform::ReplyRows>, StorageError> list_folder_rows(
    const std::string& root);

}  // namespace fh::library
