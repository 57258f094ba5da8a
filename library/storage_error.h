// The document library's one error type, and its text as the page sees it.
#pragma once

#include <string>

#include "platform/base/posix.h"  // os_error_text, the form of every I/O error text

namespace fh::library {

class StorageError {
 public:
  enum class Kind { NotFound, InvalidPath, NotUtf8, Io, Walk, Watcher };

  // boost::system::result<T, StorageError>::error() needs a default value.
  StorageError() : StorageError(Kind::Io, {}, 0) {}

  static StorageError not_found(std::string path) { return {Kind::NotFound, std::move(path), 0}; }
  static StorageError invalid_path(std::string reason) { return {Kind::InvalidPath, std::move(reason), 0}; }
  static StorageError not_utf8(std::string path) { return {Kind::NotUtf8, std::move(path), 0}; }
  // An operating-system error; its text is the OS message + " (os error N)".
  static StorageError io(int os_errno) { return {Kind::Io, {}, os_errno}; }
  // An I/O error that carries no error number: its message alone.
  static StorageError io_message(std::string message) { return {Kind::Io, std::move(message), 0}; }
  static StorageError walk(std::string text) { return {Kind::Walk, std::move(text), 0}; }
  static StorageError watcher(std::string text) { return {Kind::Watcher, std::move(text), 0}; }

  Kind kind() const { return kind_; }
  int os_errno() const { return os_errno_; }
  const std::string& detail() const { return detail_; }

 private:
  StorageError(Kind kind, std::string detail, int os_errno) : kind_(kind), detail_(std::move(detail)), os_errno_(os_errno) {}
  Kind kind_;
  std::string detail_;
  int os_errno_;
};

// The error's text: its kind's prefix followed by the detail.
std::string storage_error_to_string(const StorageError& error);

}  // namespace fh::library
