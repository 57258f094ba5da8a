// Finding the programs that ship next to the executable (the renderer and the
// document converter).
//
// Nothing here is cached: every call asks the operating system afresh. Paths
// are handled as text and joined unchanged; nothing is canonicalised.
// Thread-safe: the functions touch no shared state.
#pragma once

#include <boost/system/result.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fh::library {

// A path, or the error text a page sees.
using PathOrError = boost::system::result<std::string, std::string>;

// Where the running executable lies. The real one reads /proc/self/exe; tests
// hand in a fixed path to point the lookup at a folder of their own.
using ExecutablePathSource = std::function<PathOrError()>;

// The running executable's path. Failure: "current_exe failed: " followed by
// the operating system's error text.
PathOrError current_exe();

// The parent of a path as text, or nothing when it has none ("" and "/").
// Trailing "/" are ignored; a bare name's parent is the empty text.
std::optional<std::string> parent_path(std::string_view path);

// `name` joined unchanged to `dir` ("" + name is name).
std::string join_path(std::string_view dir, std::string_view name);

// The path of the sidecar `name` next to the executable that `exe` names.
// Failures, as texts: the source's own error; "executable has no parent
// directory"; "bundled '<name>' sidecar not found at <joined path>" when the
// joined path's metadata cannot be read with links followed (whatever the
// reason; the entry is not checked for being a file or executable).
PathOrError sidecar_path(std::string_view name, const ExecutablePathSource& exe);

// The same, next to the running executable.
PathOrError sidecar_path(std::string_view name);

}  // namespace fh::library
