// fs_read_file, fs_write_file and fs_compute_hash, and the file operations
// under them.
#include "library/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::string temp_file_name(std::string_view file_name, std::string_view uuid, std::size_t name_max) {
  const auto dot = file_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  constexpr std::string_view kMarker = ".tmp.";
  std::string out;
  out.reserve(file_name.size() + 1 + kMarker.size() + uuid.size());
  out.append(file_name);
  if (!has_extension) out.push_back('.');  // stem + "." + empty extension
  const std::size_t tail = kMarker.size() + uuid.size();
  if (out.size() + tail > name_max) {
    // Too long for the file system: the part before the marker gives way,
    // and never in the middle of a UTF-8 character.
    std::size_t keep = name_max > tail ? name_max - tail : 0;
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
  }
  out.append(kMarker).append(uuid);
  return out;
}

namespace {

// The longest file name the file system of the folder `dir` ("" for the
// working directory) takes, in bytes; kNoNameLimit when it cannot be told.
std::size_t name_max_of(const std::string& dir) {
  const long max = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? static_cast<std::size_t>(max) : kNoNameLimit;
}

}  // namespace

std::string temp_path_beside(std::string_view target) {
  const auto slash = target.rfind('/');
  const std::string dir(slash == std::string_view::npos ? std::string_view() : target.substr(0, slash + 1));
  const std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  return dir + temp_file_name(name, uuid_v4(), name_max_of(dir));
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

namespace {

// Opens `path` with open_regular_file; the failure as a StorageError.
StorageResult<UniqueFd> open_for_reading(const std::string& path, struct stat& st) {
  if (has_nul(path)) return nul_in_path_error();
  UniqueFd fd;
  if (int e = open_regular_file(path.c_str(), fd, st); e != 0) {
    if (e == kNotRegularFile) return StorageError::io_message(kNotRegularFileMessage);
    return StorageError::io(e);
  }
  return fd;
}

}  // namespace

StorageResult<json::string> read_file_for_reply(const std::string& path, std::size_t max_bytes) {
  struct stat st {};
  auto fd = open_for_reading(path, st);
  if (!fd) return fd.error();
  max_bytes = std::min(max_bytes, json::string::max_size());
  auto too_large = [&] { return StorageError::io_message("file is too large to read into memory: " + path); };
  json::string out;
  std::size_t len = 0;
  if (st.st_size > 0) {
    // The file as it was when it was opened: a writer appending meanwhile is
    // not chased, and a file that shrank gives what is left.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    out.resize(static_cast<std::size_t>(st.st_size));
    while (len < out.size()) {
      ssize_t got = read_retry(fd->get(), out.data() + len, out.size() - len);
      if (got < 0) return StorageError::io(errno);
      if (got == 0) break;
      len += static_cast<std::size_t>(got);
    }
  } else {
    // A size of 0 is also what file systems that do not know their files'
    // sizes (procfs, sysfs) report: read to the end, within the limit.
    out.resize(std::min<std::size_t>(64 * 1024, max_bytes));
    for (;;) {
      if (len == out.size()) {
        if (out.size() == max_bytes) {
          char probe;
          ssize_t more = read_retry(fd->get(), &probe, 1);
          if (more < 0) return StorageError::io(errno);
          if (more > 0) return too_large();
          break;
        }
        out.resize(out.size() > max_bytes / 2 ? max_bytes : out.size() * 2);
      }
      ssize_t got = read_retry(fd->get(), out.data() + len, out.size() - len);
      if (got < 0) return StorageError::io(errno);
      if (got == 0) break;
      len += static_cast<std::size_t>(got);
    }
  }
  out.resize(len);
  return out;
}

StorageResult<std::string> hash_file(const std::string& path) {
  struct stat st {};
  auto fd = open_for_reading(path, st);
  if (!fd) return fd.error();
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto buf = std::make_unique_for_overwrite<char[]>(kHashChunk);
  Sha256 hash;
  // Like a read, the hash covers the size the file had when it was opened
  // (all of it when that size is 0: see read_file_for_reply).
  std::uintmax_t left = st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : UINTMAX_MAX;
  while (left > 0) {
    ssize_t got =
        read_retry(fd->get(), buf.get(), static_cast<std::size_t>(std::min<std::uintmax_t>(kHashChunk, left)));
    if (got < 0) return StorageError::io(errno);
    if (got == 0) break;
    hash.update(buf.get(), static_cast<std::size_t>(got));
    left -= static_cast<std::uintmax_t>(got);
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
