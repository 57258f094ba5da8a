// fs_register_folder and fs_list_files: the folder handle and the walk turned into entries.
#include "library/listing.h"

#include <sys/stat.h>

#include <boost/json/array.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "library/codec.h"
#include "library/commands.h"
#include "library/walk.h"
#include "platform/core/page_table.h"
#include "platform/base/utf8.h"

namespace fh::library {
namespace {

// The relative path as the page sees it, appended to `out`: ill-formed
// UTF-8 replaced by U+FFFD (one per maximal invalid prefix), then every "\"
// turned into "/".
template <class Text>
void append_path_text(std::string_view rel, Text& out) {
  // Fast path: text made only of ASCII bytes and free of backslashes needs no replacement, so it
  // is copied in a single append without decoding.
  bool plain = true;
  for (char ch : rel)
    if (static_cast<unsigned char>(ch) >= 0x80 || ch == '\\') {
      plain = false;
      break;
    }
  if (plain) {
    out.append(rel);
    return;
  }
  // Slow path: each step decodes one character at i and advances by the length decode_utf8
  // reports, so an invalid run becomes a single U+FFFD. For example, "a\\b" comes out as "a/b".
  for (std::size_t i = 0; i < rel.size();) {
    const platform::Utf8Char c = platform::decode_utf8(rel, i);
    if (!c.ok)
      out.append(std::string_view("\xEF\xBF\xBD"));
    else if (c.code_point == '\\')
      out.push_back('/');
    else
      out.append(rel.substr(i, c.length));
    i += c.length;
  }
}

// Milliseconds since the epoch, truncated: 2 s plus 345678901 ns gives 2345. A time before the
// epoch, a nanosecond field outside 0..999999999, or a second count whose product would overflow
// gives no value, which the entry shows as null.
std::optional<std::uint64_t> mtime_ms(const struct stat& st) {
  auto sec = st.st_mtim.tv_sec;
  auto nsec = st.st_mtim.tv_nsec;
  if (sec < 0 || nsec < 0 || nsec > 999'999'999) return std::nullopt;
  // This bound leaves room for the at most 999 ms added after multiplying by 1000, so sec * 1000 +
  // 999 still fits in 64 bits.
  constexpr auto max_sec = (std::numeric_limits<std::uint64_t>::max() - 999) / 1000;
  if (static_cast<std::uint64_t>(sec) > max_sec) return std::nullopt;
  return static_cast<std::uint64_t>(sec) * 1000 + static_cast<std::uint64_t>(nsec) / 1'000'000;
}

// Only regular files have a size. Every other kind, directories included, gives no value and so a
// null size_bytes.
std::optional<std::uint64_t> size_bytes(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string_view kind_text(bool dir) { return dir ? "directory" : "file"; }

// Both cases are built on the caller's storage, so the value lands in the same arena as the array
// that receives it.
boost::json::value number_or_null(std::optional<std::uint64_t> n, const boost::json::storage_ptr& sp) {
  return n ? boost::json::value(*n, sp) : boost::json::value(nullptr, sp);
}

// One entry as the page sees it: {"path","name","kind","size_bytes","mtime_ms"}.
void emplace_entry(boost::json::array& entries, boost::json::string&& path, std::string_view name, bool dir,
                   std::optional<std::uint64_t> size, std::optional<std::uint64_t> mtime) {
  // Every value in the entry is built on the array's storage, so the whole entry shares the
  // listing's arena.
  const boost::json::storage_ptr& sp = entries.storage();
  boost::json::object& o = entries.emplace_back(boost::json::object(sp)).get_object();
  // Exactly five keys follow, so reserving them avoids regrowing the object.
  o.reserve(5);
  o.emplace("path", std::move(path));
  o.emplace("name", boost::json::string(name, sp));
  o.emplace("kind", kind_text(dir));
  o.emplace("size_bytes", number_or_null(size, sp));
  o.emplace("mtime_ms", number_or_null(mtime, sp));
}

// One arena for a whole listing: the entries are many and small, and all of
// them live exactly as long as the reply.
boost::json::array entry_array() {
  // A monotonic resource never frees a single allocation. Its memory goes all at once when the
  // last value sharing it is destroyed.
  return boost::json::array(boost::json::make_shared_resource<boost::json::monotonic_resource>());
}

// A listing's entries in two buffers: all their texts in one string, and a
// small fixed-size record per entry.
class ListingRows final : public platform::ReplyRows {
 public:
  void add(const walk::Entry& e) {
    Row row;
    // Rows keep offsets, not views, because text_ reallocates as it grows. The offset is taken
    // before the append so the length is the difference in size.
    row.path_off = text_.size();
    append_path_text(e.rel, text_);
    row.path_len = static_cast<std::uint32_t>(text_.size() - row.path_off);
    // A name that is not valid UTF-8 keeps name_len 0, so name(r) gives "", as list_folder does.
    if (platform::is_valid_utf8(e.name)) {
      // The name is nearly always the end of the path text: kept once.
      row.name_len = static_cast<std::uint32_t>(e.name.size());
      // With path "a/b.md" and name "b.md", the name is the path's tail and is stored once. Only
      // when the tail differs, for instance after a U+FFFD replacement, is the name appended after
      // the path and marked kNameAfterPath.
      if (!std::string_view(text_).substr(row.path_off).ends_with(e.name)) {
        row.flags |= kNameAfterPath;
        text_.append(e.name);
      }
    }
    if (S_ISDIR(e.st.st_mode)) row.flags |= kDir;
    if (const auto size = size_bytes(e.st)) {
      row.flags |= kSize;
      row.size = *size;
      // One value beyond the exact limit turns the flag off for good, which switches that whole
      // column to JSON form in to_table.
      exact_sizes_ = exact_sizes_ && exact(*size);
    }
    if (const auto mtime = mtime_ms(e.st)) {
      row.flags |= kMtime;
      row.mtime = *mtime;
      exact_mtimes_ = exact_mtimes_ && exact(*mtime);
    }
    rows_.push_back(row);
  }

  // Rebuilds the same array list_folder gives, in a fresh arena, copying each path and name out of
  // text_.
  boost::json::value to_json() const override {
    boost::json::array entries = entry_array();
    entries.reserve(rows_.size());
    for (const Row& r : rows_)
      emplace_entry(entries, boost::json::string(path(r), entries.storage()), name(r), r.flags & kDir, size(r),
                    mtime(r));
    return entries;
  }

  std::optional<std::string> to_table() const override {
    using platform::TableColumn;
    // Listings with fewer than kTableMinRows rows give no table form.
    if (rows_.size() < platform::kTableMinRows) return std::nullopt;
    // Numbers the page could not hold exactly are written as they are.
    const TableColumn sizes = exact_sizes_ ? TableColumn::Number : TableColumn::Json;
    const TableColumn mtimes = exact_mtimes_ ? TableColumn::Number : TableColumn::Json;
    platform::TableWriter table({{"path", TableColumn::String},
                                 {"name", TableColumn::String},
                                 {"kind", TableColumn::String},
                                 {"size_bytes", sizes},
                                 {"mtime_ms", mtimes}},
                                rows_.size());
    for (const Row& r : rows_) {
      table.string(path(r));
      table.string(name(r));
      table.string(kind_text(r.flags & kDir));
      number(table, sizes, size(r));
      number(table, mtimes, mtime(r));
    }
    // finish is called on an rvalue, so the writer is used up here.
    return std::move(table).finish();
  }

 private:
  enum Flag : std::uint8_t { kDir = 1, kSize = 2, kMtime = 4, kNameAfterPath = 8 };
  // The name is the end of the path text, or (kNameAfterPath) right after it.
  struct Row {
    std::size_t path_off = 0;
    // size and mtime hold meaning only when kSize or kMtime is set; otherwise they stay 0 and read
    // back as null.
    std::uint64_t size = 0, mtime = 0;
    std::uint32_t path_len = 0, name_len = 0;  // an unreadable name is ""
    std::uint8_t flags = 0;
  };

  static bool exact(std::uint64_t n) { return n <= static_cast<std::uint64_t>(platform::kTableExactInteger); }
  static std::optional<std::uint64_t> size(const Row& r) {
    return r.flags & kSize ? std::optional<std::uint64_t>(r.size) : std::nullopt;
  }
  static std::optional<std::uint64_t> mtime(const Row& r) {
    return r.flags & kMtime ? std::optional<std::uint64_t>(r.mtime) : std::nullopt;
  }
  // The Number form is used only when every value in the column passed exact().
  static void number(platform::TableWriter& table, platform::TableColumn form, std::optional<std::uint64_t> n) {
    if (form == platform::TableColumn::Number)
      table.number(n ? std::optional<std::int64_t>(static_cast<std::int64_t>(*n)) : std::nullopt);
    else
      table.json(n ? boost::json::value(*n) : boost::json::value(nullptr));
  }
  std::string_view path(const Row& r) const { return std::string_view(text_).substr(r.path_off, r.path_len); }
  std::string_view name(const Row& r) const {
    const std::size_t end = r.path_off + r.path_len;
    // An appended name starts where the path ends; otherwise it is the last name_len bytes of the
    // path. With name_len 0 this is an empty view.
    return std::string_view(text_).substr(r.flags & kNameAfterPath ? end : end - r.name_len, r.name_len);
  }

  std::string text_;
  std::vector<Row> rows_;
  bool exact_sizes_ = true, exact_mtimes_ = true;
};

}  // namespace

std::string folder_display_name(const std::string& path) {
  std::string_view last;
  std::string_view p = path;
  // The loop runs with <= so the piece after the last "/" is visited too. "/home/u/docs/." gives
  // "docs", while "/" leaves last empty and so gives "(root)".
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
  // The NUL check comes first because c_str() would end the text at the NUL, and stat would then
  // look at a different path.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return StorageError::not_found(path);
  if (!S_ISDIR(st.st_mode)) return StorageError::invalid_path("not a directory: " + path);
  return FolderHandle{uuid_v4(), path, folder_display_name(path)};
}

boost::system::result<boost::json::value, StorageError> list_folder(const std::string& root) {
  boost::json::array entries = entry_array();
  // Entries are built straight into the arena as walk reports them. On failure the partly filled
  // array is dropped with the rest.
  auto r = walk::walk(root, [&](const walk::Entry& e) {
    boost::json::string path(entries.storage());
    append_path_text(e.rel, path);
    emplace_entry(entries, std::move(path), platform::is_valid_utf8(e.name) ? e.name : std::string_view(),
                  S_ISDIR(e.st.st_mode), size_bytes(e.st), mtime_ms(e.st));
  });
  if (!r) return r.error();
  return boost::json::value(std::move(entries));
}

boost::system::result<std::shared_ptr<const platform::ReplyRows>, StorageError> list_folder_rows(
    const std::string& root) {
  auto rows = std::make_shared<ListingRows>();
  // add() runs once per entry in walk order. The rows are handed out read-only and kept alive by
  // the reply that shares them.
  auto r = walk::walk(root, [&](const walk::Entry& e) { rows->add(e); });
  if (!r) return r.error();
  return std::shared_ptr<const platform::ReplyRows>(std::move(rows));
}

Task<Reply> fs_register_folder(std::string path) {
  // Runs on the worker: registration is one stat and a random id.
  auto handle = register_folder(path);
  // A failed stat or a non-directory becomes the reply's error text; nothing is registered.
  if (!handle) co_return fail(storage_error_to_string(handle.error()));
  boost::json::object o;
  o["id"] = handle->id;
  o["path"] = handle->path;
  o["name"] = handle->name;
  co_return ok(std::move(o));
}

Task<RowsReply> fs_list_files(FolderHandle folder) {
  // The whole walk runs on the worker that runs this task.
  auto list = list_folder_rows(folder.path);
  // A walk failure becomes the error text. On success the shared rows themselves are the reply.
  if (!list) co_return storage_error_to_string(list.error());
  co_return std::move(*list);
}

}  // namespace fh::library
