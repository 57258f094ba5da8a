// Lexical path operations on POSIX paths ("/" separated) and the base
// directories of the path service. Nothing here touches the file system
// except current_dir_env(), which reads the environment and the user's
// user-dirs file.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"

namespace fh::platform::paths {

// The last component, trailing slashes ignored ("/a/b/" -> "b", "/" -> "");
// `ext` is cut from its end when the name ends with it and is longer.
std::string basename(std::string_view path, std::string_view ext = {});
// Everything before the last component ("/a/b" -> "/a", "a" -> ".", "/a" -> "/", "" -> ".").
std::string dirname(std::string_view path);
// The last component's extension from its last dot ("a.tar.gz" -> ".gz");
// "" without a dot or for a name that only starts with one (".profile").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// Repeated and trailing slashes and "." removed, ".." applied to the
// component before it; ".." above the root stays at the root, ".." at the
// start of a relative path is kept. "" -> ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/", then normalized. No parts -> ".".
std::string join(const std::vector<std::string>& parts);
// The parts from the right up to the first absolute one, put under `cwd`
// when none is absolute, then normalized: always absolute (when cwd is).
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// Where the base directories come from.
struct DirEnv {
  std::string home;                         // $HOME
  std::map<std::string, std::string> vars;  // XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, TMPDIR
  std::string user_dirs;                    // the text of $XDG_CONFIG_HOME/user-dirs.dirs, or ""
};
DirEnv current_dir_env();

// The base directory `name`, by XDG conventions:
//   home; data, config, cache ($XDG_*_HOME, else ~/.local/share, ~/.config, ~/.cache);
//   appData, appLocalData, appConfig, appCache (those with /<identifier>);
//   desktop, document, download, picture, audio, video (user-dirs.dirs, else
//   ~/Desktop, ~/Documents, ~/Downloads, ~/Pictures, ~/Music, ~/Videos);
//   temp ($TMPDIR, else /tmp).
// Relative XDG settings are ignored, as the conventions ask. An error text
// for an unknown name or when the home directory is not known.
Result<std::string> base_directory(std::string_view name, const DirEnv& env, std::string_view identifier);

}  // namespace fh::platform::paths
