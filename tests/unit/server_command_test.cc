// Choosing the local server's command: packaged next to the app, installed layout, Deno form.
#include "shell/server_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/support/scratch_dir.h"

namespace fh::shell {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
// The relative script path that every Deno-form command carries as its last argument; each test
// joins it onto the root it expects to be chosen.
constexpr const char* kScript = "packages/site/main.tsx";
// Every Deno-form command must carry these arguments, in this order, before the script path.
const std::vector<std::string> kDenoArgs = {"run", "--allow-net", "--allow-read", "--allow-env", "--allow-write"};

// A launch environment with nothing of the real process in it.
LaunchEnvironment bare(const std::string& dev_root) {
  LaunchEnvironment env;
  env.dev_root = dev_root;
  // Only PATH and a HOME that does not exist are set. HOME's Deno lookup therefore finds nothing,
  // and no FERNHOLLOW_ROOT or DENO_PATH from the real process can change what a test sees.
  env.environ = {"PATH=/usr/bin:/bin", "HOME=/nonexistent-home"};
  return env;
}

void set_var(LaunchEnvironment& env, const std::string& name, const std::string& value) {
  // rfind(name + "=", 0) == 0 is a prefix test that includes the '=', so setting PORT never
  // removes PORTABLE. Dropping earlier entries first keeps each variable present once.
  std::erase_if(env.environ, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  env.environ.push_back(name + "=" + value);
}

void unset_var(LaunchEnvironment& env, const std::string& name) {
  std::erase_if(env.environ, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

// Gives the command's last argument, or an empty string when there are none, as in the packaged
// form.
std::string script_of(const LaunchCommand& cmd) { return cmd.args.empty() ? "" : cmd.args.back(); }

// Every expected command carries these three variables in this order, after the library-path entry
// when there is one; the comparisons are of ordered vectors.
const Env kServerVars = {{"PORT", "0"}, {"FERNHOLLOW_EMBEDDED", "1"}, {"FERNHOLLOW_HOST", "127.0.0.1"}};

TEST(ServerCommand, PackagedServerNextToTheExecutable) {
  testing::ScratchDir dir;
  dir.write("app/fernhollow", "", true);
  dir.write("app/fernhollow-server", "", true);
  dir.write("root/packages/site/main.tsx", "");

  LaunchEnvironment env = bare(dir / "dev");
  env.executable = dir / "app/fernhollow";
  set_var(env, "FERNHOLLOW_ROOT", dir / "root");  // not consulted
  set_var(env, "DENO_PATH", "/no/such/deno");     // not consulted

  // A server file beside the executable wins outright: FERNHOLLOW_ROOT and DENO_PATH are set with
  // values that would otherwise change the result, and neither shows up in the command.
  auto cmd = server_command(env);
  ASSERT_TRUE(cmd.has_value()) << cmd.error();
  EXPECT_EQ(cmd->program, dir / "app/fernhollow-server");
  EXPECT_TRUE(cmd->args.empty());
  // The packaged form adds DYLD_FALLBACK_LIBRARY_PATH, holding the executable's own folder, ahead
  // of the server variables.
  Env expected = {{"DYLD_FALLBACK_LIBRARY_PATH", dir / "app"}};
  expected.insert(expected.end(), kServerVars.begin(), kServerVars.end());
  EXPECT_EQ(cmd->env, expected);

  // With a resource folder the library list gains its "binaries" folder.
  env.resource_dir = [&](const std::string& exe_dir) -> std::optional<std::string> {
    // resource_dir is handed the executable's folder, not the executable path.
    EXPECT_EQ(exe_dir, dir / "app");
    return dir / "res";
  };
  cmd = server_command(env);
  ASSERT_TRUE(cmd.has_value());
  // The resource folder's "binaries" subfolder is appended after a colon. For example, "<dir>/app"
  // and a resource folder "<dir>/res" give "<dir>/app:<dir>/res/binaries".
  EXPECT_EQ(cmd->env.front().second, dir / "app" + ":" + dir / "res/binaries");
}

TEST(ServerCommand, InstalledLayoutResourceFolder) {
  testing::ScratchDir dir;
  dir.write("usr/bin/fernhollow", "", true);
  dir.write("usr/bin/fernhollow-server", "", true);
  // With no lib/fernhollow/binaries beside bin there is no resource folder. Once that folder
  // exists, the result is lib/fernhollow itself, not its binaries subfolder.
  EXPECT_EQ(installed_resource_dir(dir / "usr/bin"), std::nullopt);
  dir.mkdirs("usr/lib/fernhollow/binaries");
  EXPECT_EQ(installed_resource_dir(dir / "usr/bin"), dir / "usr/lib/fernhollow");

  LaunchEnvironment env = bare(dir / "dev");
  env.executable = dir / "usr/bin/fernhollow";
  env.resource_dir = installed_resource_dir;
  auto cmd = server_command(env);
  ASSERT_TRUE(cmd.has_value());
  // front() is the library-path entry, because the packaged form puts it first.
  EXPECT_EQ(cmd->env.front(),
            (std::pair<std::string, std::string>{"DYLD_FALLBACK_LIBRARY_PATH",
                                                 dir / "usr/bin" + ":" + dir / "usr/lib/fernhollow/binaries"}));
}

TEST(ServerCommand, PackagedCandidateThatIsAFolderStillChoosesThePackagedForm) {
  testing::ScratchDir dir;
  dir.mkdirs("app/fernhollow-server");
  dir.write("dev/deno.json", "{}");
  dir.write(std::string("dev/") + kScript, "");
  LaunchEnvironment env = bare(dir / "dev");
  env.executable = dir / "app/fernhollow";
  auto cmd = server_command(env);
  ASSERT_TRUE(cmd.has_value());
  // The candidate is chosen whenever something exists at that path, even a folder. This holds
  // although dev/ has deno.json and the script, which would make a valid Deno form.
  EXPECT_EQ(cmd->program, dir / "app/fernhollow-server");  // the spawn then fails; Deno is not tried
}

TEST(ServerCommand, DenoFormRootOrder) {
  testing::ScratchDir dir;
  // A source checkout with a deep tree under it, a development root with and
  // without deno.json, and a FERNHOLLOW_ROOT without the script.
  dir.write(std::string("checkout/") + kScript, "");
  // The script sits 9 levels above nine and 10 levels above ten. This pins the upward search to
  // the working directory plus nine parents, which is ten tries in all.
  const std::string nine = dir.mkdirs("checkout/1/2/3/4/5/6/7/8/9");
  const std::string ten = dir.mkdirs("checkout/1/2/3/4/5/6/7/8/9/10");
  dir.write("dev-marked/deno.json", "{}");
  dir.write(std::string("dev-marked/") + kScript, "");
  dir.write(std::string("dev-plain/") + kScript, "");
  dir.mkdirs("dev-empty");
  dir.mkdirs("root-without-script");
  dir.write(std::string("root-ok/") + kScript, "");

  struct Case {
    const char* what;
    std::string dev_root;
    std::optional<std::string> fernhollow_root;
    std::optional<std::string> cwd;
    std::string expected_script;  // empty: fails with expected_error
    std::string expected_error;
  };
  // On failure the message names the script path under the root that was tried last:
  // FERNHOLLOW_ROOT when it is set, otherwise the development root.
  const std::string no_source = "no sidecar next to the executable and no source at ";
  const Case cases[] = {
      {"FERNHOLLOW_ROOT first", dir / "dev-marked", dir / "root-ok", nine, dir / "root-ok/" + kScript, ""},
      {"FERNHOLLOW_ROOT without the script fails with its own script path", dir / "dev-marked",
       dir / "root-without-script", dir / "checkout", "", no_source + dir / "root-without-script/" + kScript},
      {"FERNHOLLOW_ROOT used unchanged", dir / "dev-marked", dir / "root-ok/", std::nullopt, dir / "root-ok/" + kScript,
       ""},
      {"not UTF-8 counts as unset", dir / "dev-marked", std::string("/\xff"), nine, dir / "dev-marked/" + kScript, ""},
      {"development root with deno.json before the search", dir / "dev-marked", std::nullopt, nine,
       dir / "dev-marked/" + kScript, ""},
      {"nine levels below: found at the tenth try", dir / "dev-plain", std::nullopt, nine, dir / "checkout/" + kScript,
       ""},
      {"ten levels below: falls back to the development root", dir / "dev-plain", std::nullopt, ten,
       dir / "dev-plain/" + kScript, ""},
      {"the working directory itself", dir / "dev-plain", std::nullopt, dir / "checkout", dir / "checkout/" + kScript,
       ""},
      {"nothing anywhere", dir / "dev-empty", std::nullopt, dir / "root-without-script", "",
       no_source + dir / "dev-empty/" + kScript},
  };
  // The expected order is as follows. First comes a UTF-8 FERNHOLLOW_ROOT, with no fallback if its
  // script is missing. Next is a development root that holds deno.json. Then comes the search from
  // the working directory upward. Last is the development root as long as its script exists, with
  // or without deno.json.
  for (const Case& c : cases) {
    LaunchEnvironment env = bare(c.dev_root);
    // No file is created at app/fernhollow-server, so every case takes the Deno form.
    env.executable = dir / "app/fernhollow";  // no server beside it
    env.working_dir = c.cwd;
    if (c.fernhollow_root) set_var(env, "FERNHOLLOW_ROOT", *c.fernhollow_root);
    // DENO_PATH is fixed so that the program is predictable while the tests vary only the roots.
    set_var(env, "DENO_PATH", "/opt/deno");
    auto cmd = server_command(env);
    if (c.expected_script.empty()) {
      ASSERT_FALSE(cmd.has_value()) << c.what;
      EXPECT_EQ(cmd.error(), c.expected_error) << c.what;
      continue;
    }
    ASSERT_TRUE(cmd.has_value()) << c.what << ": " << cmd.error();
    EXPECT_EQ(cmd->program, "/opt/deno") << c.what;
    std::vector<std::string> args = kDenoArgs;
    args.push_back(c.expected_script);
    EXPECT_EQ(cmd->args, args) << c.what;
    // The Deno form carries no library-path entry, only the three server variables.
    EXPECT_EQ(cmd->env, kServerVars) << c.what;
  }
}

// bare() leaves working_dir unset. The relative script is then tried against the process's real
// current directory, with no upward search. From here/packages it is not found even though here/
// is one level up, so the development root is used.
TEST(ServerCommand, UnknownWorkingDirectoryTriesTheRelativeScriptOnce) {
  testing::ScratchDir dir;
  dir.write(std::string("here/") + kScript, "");
  dir.write(std::string("dev/") + kScript, "");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "here");
  LaunchEnvironment env = bare(dir / "dev");
  auto found = server_command(env);
  std::filesystem::current_path(dir / "here/packages");
  auto fallback = server_command(env);
  // The old directory is restored before any ASSERT can return early, so a failure does not leave
  // the process inside the scratch folder.
  std::filesystem::current_path(old);
  ASSERT_TRUE(found.has_value());
  // When it is found, the script is passed as the relative path itself, not joined to the current
  // directory.
  EXPECT_EQ(script_of(*found), kScript);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(script_of(*fallback), dir / "dev/" + kScript);
}

// The expected order for the Deno program is as follows. A UTF-8 DENO_PATH is used as is, without
// checking it. Next comes HOME/.deno/bin/deno if that file exists. Otherwise the bare name "deno"
// is used, to be found on the search path.
TEST(ServerCommand, DenoProgramOrder) {
  testing::ScratchDir dir;
  dir.write(std::string("dev/deno.json"), "{}");
  dir.write(std::string("dev/") + kScript, "");
  dir.write("home/.deno/bin/deno", "", true);
  for (const char* fixed : {"/opt/homebrew/bin/deno", "/usr/local/bin/deno"}) {
    struct stat st;
    // A Deno at either fixed path would change the expected result on this machine, so the test is
    // skipped rather than failed.
    if (::stat(fixed, &st) == 0) GTEST_SKIP() << fixed << " exists on this machine";
  }

  struct Case {
    const char* what;
    std::optional<std::string> deno_path;
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"DENO_PATH unchanged, unchecked", "/missing/deno", dir / "home", "/missing/deno"},
      {"DENO_PATH not UTF-8 counts as unset", std::string("/\xfe"), dir / "home", dir / "home/.deno/bin/deno"},
      {"HOME's Deno", std::nullopt, dir / "home", dir / "home/.deno/bin/deno"},
      {"HOME without Deno: the search path", std::nullopt, dir / "dev", "deno"},
      {"HOME unset: the search path", std::nullopt, std::nullopt, "deno"},
  };
  for (const Case& c : cases) {
    LaunchEnvironment env = bare(dir / "dev");
    // bare() sets a HOME, so it is removed first to make "HOME unset" really unset.
    unset_var(env, "HOME");
    if (c.home) set_var(env, "HOME", *c.home);
    if (c.deno_path) set_var(env, "DENO_PATH", *c.deno_path);
    auto cmd = server_command(env);
    ASSERT_TRUE(cmd.has_value()) << c.what;
    EXPECT_EQ(cmd->program, c.expected) << c.what;
  }
}

TEST(LaunchCommand, EnvironmentReplacesAndAdds) {
  LaunchCommand cmd;
  cmd.env = {{"DYLD_FALLBACK_LIBRARY_PATH", "/app"}, {"PORT", "0"}};
  std::vector<std::string> base = {"PORT=8080", "HOME=/h", "DYLD_FALLBACK_LIBRARY_PATH=/old", "PORTABLE=1", "ODD"};
  // Base entries whose name equals a key in cmd.env are dropped by exact name, so PORTABLE=1
  // survives. Entries with no '=' such as ODD are kept. Then cmd.env is appended in its own order.
  EXPECT_EQ(cmd.environment(base),
            (std::vector<std::string>{"HOME=/h", "PORTABLE=1", "ODD", "DYLD_FALLBACK_LIBRARY_PATH=/app", "PORT=0"}));
}

TEST(LaunchEnvironment, CurrentReadsTheProcess) {
  LaunchEnvironment env = LaunchEnvironment::current();
  ASSERT_TRUE(env.executable.has_value());
  // The executable path is read from the running process, so it names this test binary.
  EXPECT_NE(env.executable->find("server_command_test"), std::string::npos);
  EXPECT_EQ(env.working_dir, std::filesystem::current_path().string());
  // dev_root comes from FH_SOURCE_DIR, a value fixed at build time rather than read from the
  // process.
  EXPECT_EQ(env.dev_root, FH_SOURCE_DIR);
}

}  // namespace
}  // namespace fh::shell
