// Names from path texts: last component, extension, temporary names.
#include "library/path_names.h"

#include <vector>

namespace fh::library {
namespace {

// The kept pieces of a path, as views into it, in order.
std::vector<std::string_view> pieces(std::string_view path) {
  std::vector<std::string_view> out;
  // Only a relative path keeps a leading ".". Thus "./a" yields pieces "." and "a", so its parent
  // is ".", while "/./a" keeps only "a".
  const bool relative = path.empty() || path.front() != '/';
  std::size_t start = 0;
  // Using <= visits the text after the final "/". The empty pieces that "//" or a trailing "/"
  // make are dropped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && (piece != "." || (relative && start == 0))) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  auto ps = pieces(path);
  if (ps.empty() || ps.back() == "." || ps.back() == "..") return std::nullopt;
  return ps.back();
}

std::optional<std::string_view> extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // A dot at position 0 marks a hidden name such as ".profile", which has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::string_view parent_path(std::string_view path) {
  auto ps = pieces(path);
  if (ps.size() <= 1) {
    if (!path.empty() && path.front() == '/') return path.substr(0, 1);
    return {};
  }
  std::string_view before = ps[ps.size() - 2];
  // Pieces are views into path, so the parent runs up to the end of the second-to-last piece:
  // "/r/a//b/" ends after "a", giving "/r/a".
  return path.substr(0, static_cast<std::size_t>(before.data() + before.size() - path.data()));
}

bool names_folder_root(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/') return false;
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view piece = rel.substr(start, end - start);
    // Any piece other than "" or "." names something inside the folder.
    if (!piece.empty() && piece != ".") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace fh::library
