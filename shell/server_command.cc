// The local server's command: the packaged program, or Deno on a source root.
#include "shell/server_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/base/utf8.h"

// Declared so that LaunchEnvironment::current can copy the process environment.
extern char** environ;

namespace fh::shell {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to an existing target counts, and so does any kind of file, a
// directory included.
bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Joins with std::filesystem. For example, "/opt/fh/bin" and "fernhollow-server" give
// "/opt/fh/bin/fernhollow-server".
std::string join(const std::string& base, std::string_view rest) { return (fs::path(base) / rest).string(); }

std::optional<std::string> read_link_self() {
  std::string buf(4096, '\0');
  for (;;) {
    // readlink writes no NUL and truncates silently. A result that fills the whole buffer may
    // therefore be cut short, so the buffer doubles (4096, then 8192, and so on) and the call is
    // retried.
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> current_dir() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.c_str()));
      return buf;
    }
    // ERANGE means the buffer was too small, so it doubles. Any other error, such as a removed
    // working directory, gives nullopt.
    if (errno != ERANGE) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// The root of the Deno form, in the order: FERNHOLLOW_ROOT, the development
// root when it holds deno.json, the upward search, the development root.
std::string find_root(const LaunchEnvironment& env) {
  // Taken as given, without checking that it exists. A value that is not UTF-8 counts as unset.
  if (auto root = env.var("FERNHOLLOW_ROOT")) return *root;
  if (metadata_readable(join(env.dev_root, "deno.json"))) return env.dev_root;
  if (!env.working_dir) {
    // No starting point: one try with the script's relative path.
    if (metadata_readable(std::string(kServerScript))) return "";
    return env.dev_root;
  }
  fs::path dir(*env.working_dir);
  // Tries at most kRootSearchLimit directories, going upward. For example, /a/b/c tries /a/b/c,
  // then /a/b, then /a, then /, and stops after /.
  for (int tries = 0; tries < kRootSearchLimit; ++tries) {
    if (metadata_readable((dir / kServerScript).string())) return dir.string();
    if (!dir.has_relative_path()) break;  // the file-system root has been tried
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return env.dev_root;
}

std::string find_deno(const LaunchEnvironment& env) {
  if (auto deno = env.var("DENO_PATH")) return *deno;
  // With HOME unset, the first candidate becomes "/.deno/bin/deno".
  const std::string home = env.var("HOME").value_or("");
  for (const std::string& candidate :
       {home + "/.deno/bin/deno", std::string("/opt/homebrew/bin/deno"), std::string("/usr/local/bin/deno")}) {
    if (metadata_readable(candidate)) return candidate;
  }
  // A bare name, resolved through the server's PATH when it is spawned.
  return "deno";
}

}  // namespace

std::optional<std::string> LaunchEnvironment::var(std::string_view name) const {
  // Inside this member, the unqualified `environ` is the struct's vector, not the process's. The
  // first entry whose name matches decides, even when its value is not UTF-8. "NAME=" gives an
  // empty string.
  for (const std::string& entry : environ) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      std::string value = entry.substr(name.size() + 1);
      if (!platform::is_valid_utf8(value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

LaunchEnvironment LaunchEnvironment::current() {
  LaunchEnvironment env;
  env.executable = read_link_self();
  env.working_dir = current_dir();
  // The :: qualification is needed to reach the global environ, because the member of the same
  // name would hide it here.
  for (char** e = ::environ; e && *e; ++e) env.environ.emplace_back(*e);
  env.dev_root = FERNHOLLOW_DEV_ROOT;
  env.resource_dir = installed_resource_dir;
  return env;
}

std::optional<std::string> installed_resource_dir(const std::string& exe_dir) {
  fs::path dir = fs::path(exe_dir).parent_path() / "lib" / "fernhollow";
  struct stat st;
  // Anything that is not a directory, or that cannot be stat'ed, gives nullopt. For example,
  // exe_dir "/opt/fh/bin" gives "/opt/fh/lib/fernhollow".
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return dir.string();
}

// Drops each base entry whose name, meaning the text before '=' or the whole entry when there is
// none, equals any key of `env`. The pairs are then appended in order. For example, base
// {"PORT=8080", "HOME=/h"} with PORT=0 gives {"HOME=/h", "PORT=0"}.
std::vector<std::string> LaunchCommand::environment(const std::vector<std::string>& base) const {
  std::vector<std::string> out;
  out.reserve(base.size() + env.size());
  for (const std::string& entry : base) {
    std::size_t eq = entry.find('=');
    std::string_view name = std::string_view(entry).substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : env) replaced = replaced || k == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

platform::Result<LaunchCommand> server_command(const LaunchEnvironment& env) {
  LaunchCommand cmd;
  bool packaged = false;
  if (env.executable) {
    fs::path exe(*env.executable);
    if (exe.has_parent_path()) {
      std::string exe_dir = exe.parent_path().string();
      std::string candidate = join(exe_dir, kPackagedServerName);
      if (metadata_readable(candidate)) {
        packaged = true;
        cmd.program = candidate;
        std::string libs = exe_dir;
        if (env.resource_dir) {
          // For example, "/opt/fh/bin:/opt/fh/lib/fernhollow/binaries". Without a resource folder,
          // only the executable's directory is used.
          if (auto res = env.resource_dir(exe_dir)) libs += ":" + join(*res, "binaries");
        }
        cmd.env.emplace_back("DYLD_FALLBACK_LIBRARY_PATH", libs);
      }
    }
  }
  // The Deno form fails when the script is missing under the chosen root. Even the
  // development-root fallback is checked here.
  if (!packaged) {
    std::string script = join(find_root(env), kServerScript);
    if (!metadata_readable(script))
      return platform::Result<LaunchCommand>(boost::system::in_place_error,
                                             "no sidecar next to the executable and no source at " + script);
    cmd.program = find_deno(env);
    cmd.args = {"run", "--allow-net", "--allow-read", "--allow-env", "--allow-write", script};
  }
  // Appended after any library path entry. Through environment(), these replace same-named
  // variables of the passed-on environment.
  cmd.env.emplace_back("PORT", "0");
  cmd.env.emplace_back("FERNHOLLOW_EMBEDDED", "1");
  cmd.env.emplace_back("FERNHOLLOW_HOST", "127.0.0.1");
  return cmd;
}

}  // namespace fh::shell
