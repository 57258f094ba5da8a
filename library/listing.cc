#include "library/listing.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "library/codec.h"
#include "library/commands.h"
#include "library/walk.h"

namespace fh::library {
namespace {

// The UTF-8 sequence at s[i]: its length when well-formed (0 when not),
// and the length of its maximal invalid prefix, which one U+FFFD replaces.
struct Utf8Seq {
  std::size_t valid;
  std::size_t invalid;
};

Utf8Seq utf8_seq(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return {1, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 1;
  else if (c == 0xE0) need = 2, lo = 0xA0;
  else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) need = 2;
  else if (c == 0xED) need = 2, hi = 0x9F;
  else if (c == 0xF0) need = 3, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 3;
  else if (c == 0xF4) need = 3, hi = 0x8F;
  else return {0, 1};
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k};
    unsigned char x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return {0, k};
  }
  return {need + 1, need + 1};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_seq(s, i).valid;
    if (!n) return false;
    i += n;
  }
  return true;
}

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
    auto [n, bad] = utf8_seq(rel, i);
    if (n) {
      if (n == 1 && rel[i] == '\\') out.push_back('/');
      else out.append(rel.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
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
  if (last.empty() || last == ".." || !valid_utf8(last)) return "(root)";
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
    o.emplace("name", valid_utf8(e.name) ? boost::json::string(e.name, sp) : boost::json::string(sp));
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
