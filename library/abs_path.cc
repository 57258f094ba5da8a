// fs_rename_path, fs_stat_path, fs_read_file_abs and fs_read_binary_abs:
// commands on paths the page names directly, used exactly as sent (no
// folder handle, no containment check, links followed).
#include <sys/stat.h>

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <cerrno>
#include <string_view>

#include "library/codec.h"
#include "library/commands.h"
#include "library/file_ops.h"
#include "library/path_names.h"
#include "library/storage.h"
#include "platform/base/unicode_case.h"
#include "platform/base/utf8.h"

namespace fh::library {
namespace {

Reply failed(const StorageError& e) { return fail(storage_error_to_string(e)); }

// True when the path's extension, lower-cased the full Unicode way, is one
// of `allowed`.
template <std::size_t N>
bool extension_in(std::string_view path, const std::array<std::string_view, N>& allowed) {
  auto ext = extension(path);
  if (!ext) return false;
  auto lower = platform::utf8_to_lower(*ext);
  if (!lower) return false;
  for (std::string_view a : allowed)
    if (*lower == a) return true;
  return false;
}

constexpr std::array<std::string_view, 3> kTextExtensions{"md", "markdown", "txt"};
constexpr std::array<std::string_view, 1> kBinaryExtensions{"docx"};

}  // namespace

Task<Reply> fs_rename_path(std::string from, std::string to) {
  if (!path_exists(from)) co_return failed(StorageError::not_found(from));
  if (path_exists(to)) co_return failed(StorageError::invalid_path("destination exists: " + to));
  auto op = [from, to] { return rename_no_replace(from, to); };
  auto moved = co_await rt::on_blocking(std::move(op));
  if (!moved) co_return failed(moved.error());
  if (*moved == Placement::target_exists) co_return failed(StorageError::invalid_path("destination exists: " + to));
  co_return ok(nullptr);
}

Task<Reply> fs_stat_path(std::string path) {
  struct Meta {
    bool read;
    struct stat st;
  };
  auto op = [path] {
    Meta m{};
    m.read = !has_nul(path) && ::stat(path.c_str(), &m.st) == 0;
    return m;
  };
  Meta meta = co_await rt::on_blocking(std::move(op));
  boost::json::object out;
  if (meta.read && S_ISDIR(meta.st.st_mode)) {
    out["kind"] = "directory";
    out["size_bytes"] = nullptr;
  } else if (meta.read && S_ISREG(meta.st.st_mode)) {
    out["kind"] = "file";
    out["size_bytes"] = static_cast<std::uint64_t>(meta.st.st_size);
  } else {
    out["kind"] = "unknown";
    out["size_bytes"] = nullptr;
  }
  out["name"] = last_component(path).value_or(std::string_view{});
  co_return ok(std::move(out));
}

Task<Reply> fs_read_file_abs(std::string path) {
  if (!extension_in(path, kTextExtensions))
    co_return failed(
        StorageError::invalid_path("fs_read_file_abs: only .md/.markdown/.txt allowed (got " + path + ")"));
  // Read straight into the reply's string: the text is never copied.
  auto op = [path] { return read_file_for_reply(path); };
  auto text = co_await rt::on_blocking(std::move(op));
  if (!text) co_return failed(text.error());
  // Strict UTF-8; a byte-order mark is kept as part of the text.
  if (!platform::is_valid_utf8(std::string_view(text->data(), text->size())))
    co_return failed(StorageError::not_utf8(path));
  co_return ok(boost::json::value(std::move(*text)));
}

Task<Reply> fs_read_binary_abs(std::string path) {
  if (!extension_in(path, kBinaryExtensions))
    co_return failed(StorageError::invalid_path("fs_read_binary_abs: only .docx allowed (got " + path + ")"));
  std::string b64;
  {
    // The base64 text must fit in the reply's JSON string too.
    auto op = [path] { return read_file_for_reply(path, boost::json::string::max_size() / 4 * 3); };
    auto bytes = co_await rt::on_blocking(std::move(op));
    if (!bytes) co_return failed(bytes.error());
    b64 = encode_base64(std::string_view(bytes->data(), bytes->size()));
  }  // the bytes are released here, before the reply is built
  boost::json::value text(boost::json::string_kind);
  text.get_string().assign(b64.data(), b64.size());
  co_return ok(std::move(text));
}

}  // namespace fh::library
