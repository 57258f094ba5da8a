// Reading a FolderHandle argument from a page call.
#pragma once

#include <string_view>

#include "library/folder_handle.h"
#include "platform/core/app.h"

namespace fh::library {

// Reads the handle stored under `key` in the call's arguments. Accepted
// forms: an object with string members "id", "path" and "name" (other
// members skipped), or an array of exactly those three strings in that
// order. On failure the complete argument error text the page sees, naming
// `key` and `command` (platform/core/invoke_args.h), with one of the reasons
//   "missing field `id`" / "`path`" / "`name`" (first missing, in that order)
//   "invalid type: <found>, expected a string"        (a field that is not a string)
//   "invalid length N, expected struct FolderHandle with 3 elements"   (N < 3)
//   "invalid length N, expected fewer elements in array"               (N > 3)
//   "invalid type: <found>, expected struct FolderHandle"  (neither object nor array)
// Pure and thread-safe.
platform::Result<FolderHandle> deserialize_folder_handle(const platform::InvokeBody& body, std::string_view key,
                                                         std::string_view command);

}  // namespace fh::library
