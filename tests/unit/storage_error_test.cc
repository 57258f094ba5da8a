// Storage error texts: prefix and detail.
#include "library/storage_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace fh::library {
namespace {

// Each factory's text is its kind's prefix followed by the detail; io(errno) adds the system's
// message and "(os error N)".
TEST(StorageError, TextIsPrefixAndDetail) {
  struct Case {
    StorageError error;
    const char* text;
  } cases[] = {
      {StorageError::not_found("a/b.md"), "path not found: a/b.md"},
      {StorageError::invalid_path("not a directory: /x"), "invalid path: not a directory: /x"},
      {StorageError::not_utf8("n.md"), "file is not utf-8: n.md"},
      {StorageError::io(ENOENT), "io error: No such file or directory (os error 2)"},
      {StorageError::io_message("the source path is neither a regular file nor a symlink to a regular file"),
       "io error: the source path is neither a regular file nor a symlink to a regular file"},
      {StorageError::walk("strip_prefix failed: /y"), "walk error: strip_prefix failed: /y"},
      {StorageError::watcher("boom"), "watcher error: boom"},
  };
  // Checks the text only through storage_error_to_string.
  for (const auto& c : cases) EXPECT_EQ(storage_error_to_string(c.error), c.text);
}

}  // namespace
}  // namespace fh::library
