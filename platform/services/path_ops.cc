// Lexical path operations and the base directories of the path service.
#include "platform/services/path_ops.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fh::platform::paths {

namespace {

Result<std::string> ok(std::string text) { return Result<std::string>(boost::system::in_place_value, std::move(text)); }

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
  // Trailing slashes are dropped first so "/a/b/" names "b"; a path of only slashes becomes "/",
  // which has no last component.
  path = trim_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The name must be strictly longer than ext, so basename("x.txt", "x.txt") keeps "x.txt" instead
  // of returning an empty name.
  if (!ext.empty() && name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
    name.remove_suffix(ext.size());
  return std::string(name);
}

std::string dirname(std::string_view path) {
  path = trim_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The part before the last slash may itself end in slashes ("/a//b" gives "/a/"); those are
  // stripped, and if nothing remains the parent is the root ("/b" gives "/").
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return dir.empty() ? "/" : std::string(dir);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A dot at position 0 covers ".profile" and "."; ".." needs its own test because its last dot is
  // at 1 and would otherwise yield ".".
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  const bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  // components() splits on runs of slashes and drops empty pieces, so repeated and trailing
  // slashes vanish here. Trace "a/./b/../../..": a kept, b kept, .. pops b, .. pops a, the last ..
  // meets an empty list on a relative path and is kept, giving "..".
  for (std::string_view c : components(path)) {
    if (c == ".") continue;
    if (c == "..") {
      // A ".." cancels only a real name, never an earlier kept "..", so "../.." stays as is; at
      // the root of an absolute path it is dropped ("/../a" gives "/a").
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(c);
      continue;
    }
    kept.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  // A relative path that cancels out entirely, such as "a/..", leaves nothing and becomes ".".
  return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    // An absolute later part does not restart the path: join({"a", "/b"}) builds "a//b", which
    // normalizes to "a/b".
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::vector<std::string> used;
  bool absolute = false;
  // Walks from the right, putting each part in front, and stops after the first absolute one:
  // resolve({"/x", "y", "/z", "w"}, "/c") uses {"/z", "w"} and gives "/z/w".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    used.insert(used.begin(), *it);
    absolute = is_absolute(*it);
  }
  // An empty cwd is skipped by join, so the result is then relative.
  if (!absolute) used.insert(used.begin(), std::string(cwd));
  return join(used);
}

DirEnv current_dir_env() {
  DirEnv env;
  // An unset HOME leaves home empty, which every later is_absolute(env.home) check treats as an
  // unknown home.
  if (const char* home = std::getenv("HOME")) env.home = home;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
    if (const char* v = std::getenv(name)) env.vars[name] = v;
  // When the config directory cannot be found, or the file cannot be opened, user_dirs stays empty
  // and every user directory falls back to its name under home.
  if (auto config = base_directory("config", env, "")) {
    std::ifstream in(*config + "/user-dirs.dirs");
    std::ostringstream text;
    text << in.rdbuf();
    env.user_dirs = text.str();
  }
  return env;
}

namespace {

// A setting of user-dirs.dirs: NAME="$HOME/rest" or NAME="/absolute".
std::optional<std::string> user_dir(const DirEnv& env, std::string_view key) {
  std::istringstream lines(env.user_dirs);
  std::string line;
  std::optional<std::string> found;
  // Every line is scanned and the last match wins. A value "$HOME/Downloads" with home "/home/u"
  // gives "/home/u/Downloads", while "$HOMEX" or a relative value is ignored.
  while (std::getline(lines, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, key.size()) != key || l.substr(key.size(), 2) != "=\"") continue;
    l.remove_prefix(key.size() + 2);
    auto close = l.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(0, close);
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/'))
      found = normalize(env.home + std::string(value.substr(5)));
    else if (is_absolute(value))
      found = normalize(value);
  }
  return found;
}

}  // namespace

Result<std::string> base_directory(std::string_view name, const DirEnv& env, std::string_view identifier) {
  // temp never fails: a missing or relative TMPDIR falls back to "/tmp".
  if (name == "temp") {
    auto it = env.vars.find("TMPDIR");
    return ok(it != env.vars.end() && is_absolute(it->second) ? normalize(it->second) : std::string("/tmp"));
  }
  struct Xdg {
    std::string_view name, var, fallback;
  };
  static constexpr Xdg kXdg[] = {{"data", "XDG_DATA_HOME", ".local/share"},
                                 {"config", "XDG_CONFIG_HOME", ".config"},
                                 {"cache", "XDG_CACHE_HOME", ".cache"}};
  static constexpr Xdg kUser[] = {
      {"desktop", "XDG_DESKTOP_DIR", "Desktop"},     {"document", "XDG_DOCUMENTS_DIR", "Documents"},
      {"download", "XDG_DOWNLOAD_DIR", "Downloads"}, {"picture", "XDG_PICTURES_DIR", "Pictures"},
      {"audio", "XDG_MUSIC_DIR", "Music"},           {"video", "XDG_VIDEOS_DIR", "Videos"}};
  auto xdg = [&](const Xdg& x) -> std::optional<std::string> {
    auto it = env.vars.find(std::string(x.var));
    if (it != env.vars.end() && is_absolute(it->second)) return normalize(it->second);
    if (!is_absolute(env.home)) return std::nullopt;
    return normalize(env.home + "/" + std::string(x.fallback));
  };
  // "app" alone is not an app name. The letter after the prefix must be uppercase and is lowered,
  // so "appConfig" looks up "config"; "appHome" reaches no branch and ends as unknown.
  const bool app = name.substr(0, 3) == "app" && name.size() > 3;
  std::string base(app ? name.substr(3) : name);
  if (app) {
    if (base[0] < 'A' || base[0] > 'Z') return error_text("unknown base directory `" + std::string(name) + "`");
    base[0] = static_cast<char>(base[0] - 'A' + 'a');
  }
  if (app && base == "localData") base = "data";  // one data directory on this platform
  const std::string no_home = "cannot resolve the " + std::string(name) + " directory: the home directory is not known";

  if (!app && base == "home") {
    if (!is_absolute(env.home)) return error_text(no_home);
    return ok(normalize(env.home));
  }
  if (!app && base == "localData") base = "data";
  for (const auto& x : kXdg) {
    if (x.name != base) continue;
    auto dir = xdg(x);
    if (!dir) return error_text(no_home);
    // With no XDG_CACHE_HOME, home "/h" and identifier "org.x", appCache gives "/h/.cache/org.x".
    return ok(app ? *dir + "/" + std::string(identifier) : *dir);
  }
  if (!app)
    for (const auto& x : kUser) {
      if (x.name != base) continue;
      // An absolute setting from user-dirs.dirs is used even when home is unknown.
      if (auto dir = user_dir(env, x.var)) return ok(*dir);
      if (!is_absolute(env.home)) return error_text(no_home);
      return ok(normalize(env.home + "/" + std::string(x.fallback)));
    }
  return error_text("unknown base directory `" + std::string(name) + "`");
}

}  // namespace fh::platform::paths
