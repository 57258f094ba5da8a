// fs_register_folder and fs_list_files: the folder handle and the walk turned into entries.
#include "library/listing.h"

#include <sys/stat.h>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstdint>
#include <limits>
#include <string_view>

#include "library/codec.h"
#include "library/commands.h"
#include "library/walk.h"
#include "platform/base/utf8.h"

namespace fh::library {
namespace {

// The relative path as the page sees it: ill-formed UTF-8 replaced by
// U+FFFD (one per maximal invalid prefix), then every "\" turned into "/".
void append_path_text(std::string_view rel, boost::json::string& out) {
  bool plain = true;
  for (char ch : rel)
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    out.assign(rel.data(), rel.size());
    return;
  }
  out.reserve(rel.size() + 8);
  for (std::size_t i = 0; i < rel.size();) {
    const platform::Utf8Char c = platform::decode_utf8(rel, i);
    if (!c.ok)
      out.append("\xEF\xBF\xBD");
    else if (c.code_point == '\\')
      out.push_back('/');
    else
      out.append(rel.substr(i, c.length));
    i += c.length;
  }
}

boost::json::value mtime_ms(const struct stat& st, const boost::json::storage_ptr& sp) {
  auto sec = st.st_mtim.tv_sec;
  auto nsec = st.st_mtim.tv_nsec;
  if (sec < 0 || nsec < 0 || nsec > 999'999'999) return boost::json::value(nullptr, sp);
  constexpr auto max_sec = (std::numeric_limits<std::uint64_t>::max() - 999) / 1000;
  if (static_cast<std::uint64_t>(sec) > max_sec) return boost::json::value(nullptr, sp);
  return boost::json::value(static_cast<std::uint64_t>(sec) * 1000 + static_cast<std::uint64_t>(nsec) / 1'000'000, sp);
}

}  // namespace

std::string folder_display_name(const std::string& path) {
  std::string_view last;
  std::string_view p = path;
  for (std::size_t start = 0; start <= p.size();) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view seg = p.substr(start, end - start);
    if (!seg.empty() && seg != ".") last = seg;
    start = end + 1;
  }
  if (last.empty() || last == ".." || !platform::is_valid_utf8(last)) return "(root)";
  return std::string(last);
}

boost::system::result<FolderHandle, StorageError> register_folder(const std::string& path) {
  struct stat st;
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return StorageError::not_found(path);
  if (!S_ISDIR(st.st_mode)) return StorageError::invalid_path("not a directory: " + path);
  return FolderHandle{uuid_v4(), path, folder_display_name(path)};
}

boost::system::result<boost::json::value, StorageError> list_folder(const std::string& root) {
  // One arena for the whole reply: the entries are many and small, and all
  // of them live exactly as long as the reply.
  boost::json::storage_ptr sp = boost::json::make_shared_resource<boost::json::monotonic_resource>();
  boost::json::array entries(sp);
  auto r = walk::walk(root, [&](const walk::Entry& e) {
    boost::json::object& o = entries.emplace_back(boost::json::object(sp)).get_object();
    o.reserve(5);
    boost::json::string path(sp);
    append_path_text(e.rel, path);
    o.emplace("path", std::move(path));
    o.emplace("name", platform::is_valid_utf8(e.name) ? boost::json::string(e.name, sp) : boost::json::string(sp));
    bool dir = S_ISDIR(e.st.st_mode);
    o.emplace("kind", dir ? "directory" : "file");
    if (S_ISREG(e.st.st_mode))
      o.emplace("size_bytes", static_cast<std::uint64_t>(e.st.st_size));
    else
      o.emplace("size_bytes", nullptr);
    o.emplace("mtime_ms", mtime_ms(e.st, sp));
  });
  if (!r) return r.error();
  return boost::json::value(std::move(entries));
}

Task<Reply> fs_register_folder(std::string path) {
  // Runs on the worker: registration is one stat and a random id.
  auto handle = register_folder(path);
  if (!handle) co_return fail(storage_error_to_string(handle.error()));
  boost::json::object o;
  o["id"] = handle->id;
  o["path"] = handle->path;
  o["name"] = handle->name;
  co_return ok(std::move(o));
}

Task<Reply> fs_list_files(FolderHandle folder) {
  // The whole walk runs on the worker that runs this task.
  auto list = list_folder(folder.path);
  if (!list) co_return fail(storage_error_to_string(list.error()));
  co_return ok(std::move(*list));
}

}  // namespace fh::library
