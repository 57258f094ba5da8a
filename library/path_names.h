// Names taken from path texts without touching the file system: the last
// component, the extension, the parent, and whether a folder-relative path
// names the folder itself.
//
// All functions are pure and thread-safe. Results that are views point into
// the argument and live as long as it does.
#pragma once

#include <optional>
#include <string_view>

namespace fh::library {

// The path's last component. The text is split at "/"; empty pieces and
// every "." piece except one at the very start of a relative path are
// dropped. The last remaining piece is the answer when it is a name (neither
// "." nor ".."). "", "/", "." and a path ending in ".." have none. A path
// ending in "/" or "/." names its final folder.
std::optional<std::string_view> last_component(std::string_view path);

// The text after the last "." of the last component, when that "." is not
// the component's first character. No last component, no ".", or a hidden
// name whose only "." leads: none. A name ending in "." has the empty
// extension.
std::optional<std::string_view> extension(std::string_view path);

// The path without its last piece (pieces as for last_component, where ".."
// counts as a piece): "/r/a/b.md" -> "/r/a", "/r/a//b/" -> "/r/a", "a" -> "",
// "/a" -> "/", "./a" -> ".". Empty when nothing is left.
std::string_view parent_path(std::string_view path);

// True when the folder-relative path names the folder itself: the empty
// text, or a text made only of "." pieces and "/" (".", "./", "./.", ".//.").
// A text starting with "/" is never relative and gives false.
bool names_folder_root(std::string_view rel);

}  // namespace fh::library
