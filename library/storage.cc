// fs_read_file, fs_write_file and fs_compute_hash, and the file operations
// under them.
#include "library/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/value.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "library/codec.h"
#include "library/commands.h"
#include "library/file_ops.h"
#include "library/folder_handle.h"
#include "library/path_names.h"
#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf8.h"

namespace fh::library {

namespace json = boost::json;

// ---- pure helpers ----

std::string temp_file_name(std::string_view file_name, std::string_view uuid) {
  const auto dot = file_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string out;
  out.reserve(file_name.size() + 6 + uuid.size());
  out.append(file_name);
  if (!has_extension) out.push_back('.');  // stem + "." + empty extension
  out.append(".tmp.").append(uuid);
  return out;
}

std::string temp_path_beside(std::string_view target) {
  const auto slash = target.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  return std::string(dir) + temp_file_name(name, uuid_v4());
}

bool rel_names_directory(std::string_view rel) {
  const auto slash = rel.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  return last.empty() || last == ".";
}

std::string plain_join(std::string_view base, std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return std::string(rel);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(rel);
  return out;
}

// ---- blocking file operations ----

namespace {

UniqueFd open_retry(const char* path, int flags, mode_t mode = 0) {
  return UniqueFd(retry_eintr([&] { return ::open(path, flags | O_CLOEXEC, mode); }));
}

// Reads up to `size` bytes; the count, 0 at the end, or -1 with errno set.
ssize_t read_retry(int fd, char* buf, std::size_t size) {
  return retry_eintr([&] { return ::read(fd, buf, size); });
}

// Writes all of `data`; 0, or the error number.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t put = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
    if (put < 0) return errno;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

StorageResult<json::string> read_file_for_reply(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  UniqueFd fd = open_retry(path.c_str(), O_RDONLY);
  if (!fd) return StorageError::io(errno);
  struct stat st {};
  std::size_t cap = 64 * 1024;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    cap = static_cast<std::size_t>(st.st_size) + 1;  // +1 sees the end without another grow
  const std::size_t max = json::string::max_size();
  json::string out;
  std::size_t len = 0;
  out.resize(std::min(cap, max));
  for (;;) {
    if (len == out.size()) {
      if (out.size() == max) return StorageError::io_message("file is too large to read into memory: " + path);
      out.resize(out.size() > max / 2 ? max : out.size() * 2);
    }
    ssize_t got = read_retry(fd.get(), out.data() + len, out.size() - len);
    if (got < 0) return StorageError::io(errno);
    if (got == 0) break;
    len += static_cast<std::size_t>(got);
  }
  out.resize(len);
  return out;
}

StorageResult<std::string> hash_file(const std::string& path) {
  if (has_nul(path)) return nul_in_path_error();
  UniqueFd fd = open_retry(path.c_str(), O_RDONLY);
  if (!fd) return StorageError::io(errno);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buf = std::make_unique_for_overwrite<char[]>(kHashChunk);
  Sha256 hash;
  for (;;) {
    ssize_t got = read_retry(fd.get(), buf.get(), kHashChunk);
    if (got < 0) return StorageError::io(errno);
    if (got == 0) break;
    hash.update(buf.get(), static_cast<std::size_t>(got));
  }
  return hash.hex_digest();
}

StorageResult<void> write_file_atomically(const std::string& target, std::string_view content) {
  if (has_nul(target)) return nul_in_path_error();
  const auto slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string temp = temp_path_beside(target);

  UniqueFd fd = open_retry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (!fd) return StorageError::io(errno);
  auto fail = [&](int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return StorageError::io(err);
  };
  if (int err = write_all(fd.get(), content)) return fail(err);
  // The content must be on stable storage before the rename makes it the
  // target: otherwise a power loss can leave the target empty or torn.
  if (::fdatasync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  if (int err = sync_directory(dir)) return StorageError::io(err);
  return {};
}

// ---- commands ----

Task<Reply> fs_read_file(FolderHandle folder, std::string path) {
  auto target = safe_join(folder.path, path);
  if (!target) co_return fail(storage_error_to_string(target.error()));
  auto bytes = co_await rt::on_blocking([&] { return read_file_for_reply(*target); });
  if (!bytes) co_return fail(storage_error_to_string(bytes.error()));
  if (!platform::is_valid_utf8(*bytes))
    co_return fail(storage_error_to_string(StorageError::not_utf8(std::move(path))));
  co_return ok(json::value(std::move(*bytes)));
}

Task<Reply> fs_write_file(FolderHandle folder, std::string path, std::string content) {
  auto target = safe_join(folder.path, path);
  if (!target) co_return fail(storage_error_to_string(target.error()));
  // A path naming a directory can only fail at the rename; refuse it before
  // anything is created.
  if (rel_names_directory(path))
    co_return fail(storage_error_to_string(StorageError::invalid_path("path names a directory, not a file: " + path)));
  if (has_nul(*target)) co_return fail(storage_error_to_string(nul_in_path_error()));
  const std::string parent(parent_path(*target));
  if (!parent.empty()) {
    auto made = co_await rt::on_blocking([&] { return create_dirs(parent); });
    if (!made) co_return fail(storage_error_to_string(made.error()));
  }
  auto written = co_await rt::on_blocking([&] { return write_file_atomically(*target, content); });
  if (!written) co_return fail(storage_error_to_string(written.error()));
  co_return ok(json::value(sha256_hex(content)));
}

Task<Reply> fs_compute_hash(std::string folder_path, std::string rel_path) {
  const std::string path = plain_join(folder_path, rel_path);
  // Read and hashed together, chunk by chunk, so a file larger than memory
  // hashes like any other.
  auto digest = co_await rt::on_blocking([&] { return hash_file(path); });
  if (!digest) co_return fail(storage_error_to_string(digest.error()));
  co_return ok(json::value(std::move(*digest)));
}

}  // namespace fh::library
