// Export through the renderer, driven with real child processes: small
// renderer scripts in temporary folders stand in for the sidecars, and the
// real stand-in renderer with the real pandoc runs at the end.
#include "library/render.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "library/codec.h"

namespace fh::library {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// The app ignores SIGPIPE from its start; so does this test program.
const bool kIgnoreSigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  // The value exists only so that the lambda runs at static initialization, before any test. With
  // SIGPIPE ignored, writing to a renderer that has closed its input fails with EPIPE instead of
  // ending this program; the Broken pipe texts below rely on that.
  return true;
}();

// Makes a fresh folder from the fh-render- pattern under the system temporary directory, and
// deletes it with all its contents when the object goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fh-render-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Returns a plain string rather than a path, so results concatenate straight into expected error
  // texts.
  std::string operator/(std::string_view name) const { return join_path(path_, name); }

 private:
  std::string path_;
};

// The temporary ofstream is flushed and closed at the end of its statement, before chmod runs.
// chmod then sets the mode exactly, unaffected by the umask, and 0755 is what lets the scripts be
// launched.
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string; zombie_children relies on this for /proc
// entries without a stat file.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The path stands for the running executable, and the exporter looks for its sidecars in that
// path's folder, here dir.
ExecutablePathSource exe_in(const std::string& dir) {
  return [dir] { return PathOrError(boost::system::in_place_value, join_path(dir, "fernhollow")); };
}

// A folder laid out like the app's: a fake executable path, a "pandoc" that
// is never run, and a "quarrystamp" script with the given body.
struct Sidecars {
  // pandoc only has to exist; the renderer gets a shell line and mode 0755 so it can be launched
  // directly.
  explicit Sidecars(std::string_view renderer_body) {
    write_file(dir / "pandoc", "");
    write_file(dir / "quarrystamp", "#!/bin/sh\n" + std::string(renderer_body), 0755);
  }
  Reply render(std::string markdown, std::string format = "html", std::optional<std::string> base_dir = {}) const;
  TempDir dir;
};

// Runs the task on the runtime's worker pool and blocks this thread on the future until the reply
// is ready.
Reply run(Task<Reply> task) { return asio::co_spawn(rt::workers(), std::move(task), asio::use_future).get(); }

Reply Sidecars::render(std::string markdown, std::string format, std::optional<std::string> base_dir) const {
  return run(render_markdown_with(exe_in(dir.path()), std::move(markdown), std::move(format), std::move(base_dir)));
}

// Decodes standard base64 so replies can be checked. Each character adds 6 bits to acc, and
// whenever 8 or more are pending, the top 8 of them become one byte, so four characters give three
// bytes. Decoding stops at the first =, and leftover bits are dropped.
std::string decode_base64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The data_b64 text of a successful reply.
std::string b64_of(const Reply& reply) {
  // reply.error() is read only when there is no value; on failure, the sentinel makes the caller's
  // comparison fail visibly.
  EXPECT_TRUE(reply.has_value()) << (reply.has_value() ? "" : reply.error());
  if (!reply.has_value()) return "<failure>";
  return std::string((*reply).as_object().at("data_b64").as_string());
}

// The renderer's output from a successful reply.
std::string output_of(const Reply& reply) {
  EXPECT_TRUE(reply.has_value()) << (reply.has_value() ? "" : reply.error());
  if (!reply.has_value()) return {};
  return decode_base64(b64_of(reply));
}

std::string error_of(const Reply& reply) {
  EXPECT_FALSE(reply.has_value());
  return reply.has_value() ? "<success>" : reply.error();
}

// Children of this process that have exited but were never reaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    // Entries that are not process folders, and processes that vanished meanwhile, read as empty
    // and are skipped here.
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    // self and thread-self describe this process, never a child of it, so stoi only sees numeric
    // folder names.
    if (state == 'Z' && ppid == ::getpid()) zombies.push_back(std::stoi(entry.path().filename().string()));
  }
  return zombies;
}

// Zombies that are still there after a short grace period for the reaper.
std::vector<pid_t> lasting_zombies() {
  // Polls every 20 ms for up to 10 seconds, giving the reaper time to collect children that have
  // only just exited; an empty list returns at once.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto zombies = zombie_children();
  while (!zombies.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zombies = zombie_children();
  }
  return zombies;
}

// Repeats numbered lines until the text reaches size, then cuts it to exactly size bytes, so the
// last line may be partial.
std::string big_document(std::size_t size) {
  std::string doc;
  doc.reserve(size);
  for (std::size_t line = 0; doc.size() < size; ++line) {
    doc += "line " + std::to_string(line) + " of a long document, with *some* emphasis\n";
  }
  doc.resize(size);
  return doc;
}

TEST(ExportFormat, NineFormatsSelectTheirTemplates) {
  for (std::string f : {"html", "pdf", "docx", "odt", "latex", "epub", "rtf", "plain", "revealjs"}) {
    EXPECT_EQ(template_for_format(f), "minimal_" + f);
  }
}

// Format names are matched exactly, with case and spaces counted, and a template name is refused.
// lookups staying 0 shows that this check comes before the executable source is asked.
TEST(ExportFormat, OtherTextsFailBeforeAnySidecarIsLookedFor) {
  int lookups = 0;
  ExecutablePathSource counting = [&lookups] {
    ++lookups;
    return PathOrError(boost::system::in_place_value, std::string("/nonexistent/fernhollow"));
  };
  for (std::string f : {"HTML", "md", " html", "", "html ", "Pdf", "minimal_html"}) {
    auto reply = run(render_markdown_with(counting, "# x", f, std::nullopt));
    EXPECT_EQ(error_of(reply), "unsupported export format '" + f + "'");
  }
  EXPECT_EQ(lookups, 0);
}

// quarrystamp is checked before pandoc, and both are checked before anything runs: the script
// would create the marker file, and that file must never appear.
TEST(SidecarLookup, MissingSidecarsAreReportedAndNothingStarts) {
  TempDir dir;
  std::string marker = dir / "started";
  const std::string touch = "#!/bin/sh\ntouch '" + marker + "'\n";
  auto render_in = [](ExecutablePathSource exe) { return run(render_markdown_with(exe, "# x", "html", std::nullopt)); };

  EXPECT_EQ(error_of(render_in(exe_in(dir.path()))),
            "bundled 'quarrystamp' sidecar not found at " + (dir / "quarrystamp"));

  write_file(dir / "quarrystamp", touch, 0755);
  EXPECT_EQ(error_of(render_in(exe_in(dir.path()))), "bundled 'pandoc' sidecar not found at " + (dir / "pandoc"));

  // A link whose target is missing counts as missing.
  ASSERT_EQ(::symlink((dir / "no-such-pandoc").c_str(), (dir / "pandoc").c_str()), 0);
  EXPECT_EQ(error_of(render_in(exe_in(dir.path()))), "bundled 'pandoc' sidecar not found at " + (dir / "pandoc"));

  // The executable's folder is taken as written: nothing is resolved.
  std::string detour = dir.path() + "/gone/../fernhollow";
  EXPECT_EQ(error_of(render_in([detour] { return PathOrError(boost::system::in_place_value, detour); })),
            "bundled 'quarrystamp' sidecar not found at " + dir.path() + "/gone/../quarrystamp");

  // "/" has no parent folder. In the next call, an error from the source is passed through word
  // for word.
  EXPECT_EQ(error_of(render_in([] { return PathOrError(boost::system::in_place_value, std::string("/")); })),
            "executable has no parent directory");
  EXPECT_EQ(error_of(render_in([] {
              return PathOrError(boost::system::in_place_error, std::string("current_exe failed: gone (os error 2)"));
            })),
            "current_exe failed: gone (os error 2)");

  EXPECT_FALSE(fs::exists(marker));
}

// Each render looks at the folder again, so a rewritten script or a removed pandoc takes effect on
// the very next call.
TEST(SidecarLookup, LookedUpAfreshOnEveryCall) {
  Sidecars s("cat >/dev/null; echo one\n");
  EXPECT_EQ(output_of(s.render("# x")), "one\n");
  write_file(s.dir / "quarrystamp", "#!/bin/sh\ncat >/dev/null; echo two\n", 0755);
  EXPECT_EQ(output_of(s.render("# x")), "two\n");
  ASSERT_EQ(::unlink((s.dir / "pandoc").c_str()), 0);
  EXPECT_EQ(error_of(s.render("# x")), "bundled 'pandoc' sidecar not found at " + (s.dir / "pandoc"));
}

// The folder name holds a byte that is not valid UTF-8. The pandoc path built from it is refused
// before the renderer starts, as the absent marker shows.
TEST(SidecarLookup, PandocPathMustBeUtf8) {
  TempDir outer;
  std::string dir = outer / "bad\xff";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::string marker = outer / "started";
  write_file(join_path(dir, "quarrystamp"), "#!/bin/sh\ntouch '" + marker + "'\n", 0755);
  write_file(join_path(dir, "pandoc"), "");
  EXPECT_EQ(error_of(run(render_markdown_with(exe_in(dir), "# x", "html", std::nullopt))),
            "pandoc path is not valid UTF-8");
  EXPECT_FALSE(fs::exists(marker));
}

// Asking for a sidecar named like the test binary returns the binary's own path, which shows that
// sidecars are looked up in the running executable's folder.
TEST(SidecarLookup, FindsTheRunningExecutablesFolder) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*exe, fs::read_symlink("/proc/self/exe").string());
  auto found = sidecar_path(fs::path(*exe).filename().string());
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, *exe);
}

// A failed launch is reported in the message-and-number form: a script without execute bits gives
// EACCES, and a missing interpreter gives ENOENT.
TEST(Launch, ProgramThatCannotStartIsReported) {
  struct Case {
    std::string script;
    mode_t mode;
    std::string error;
  } cases[] = {
      {"#!/bin/sh\ncat\n", 0644, "failed to launch quarrystamp sidecar: Permission denied (os error 13)"},
      {"#!/nonexistent/interpreter\n", 0755,
       "failed to launch quarrystamp sidecar: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "pandoc", "");
    write_file(dir / "quarrystamp", c.script, c.mode);
    EXPECT_EQ(error_of(run(render_markdown_with(exe_in(dir.path()), "# x", "html", std::nullopt))), c.error);
  }
}

// The script prints $0, each argument on its own line, and the probe variable. The expected text
// therefore pins the exact command line and shows that the environment is inherited.
TEST(Launch, CommandLineEnvironmentAndSignals) {
  ::setenv("FH_RENDER_PROBE", "probe value", 1);
  Sidecars s(
      "printf '%s\\n' \"$0\" \"$@\" \"$FH_RENDER_PROBE\"\n"
      "grep -E '^Sig(Blk|Ign):' /proc/self/status\n");
  for (std::string format : {"html", "revealjs"}) {
    std::string out = output_of(s.render("", format));
    std::string expected = s.dir / "quarrystamp" + "\nrender\n-\n--template\nminimal_" + format + "\n--pandoc-bin\n" +
                           (s.dir / "pandoc") + "\n-o\n-\nprobe value\n";
    ASSERT_EQ(out.substr(0, expected.size()), expected);
    // The renderer may be interrupted and stopped like any program, and a
    // closed pipe ends it as usual, whatever the app's own threads block.
    EXPECT_NE(out.find("SigBlk:\t0000000000000000\n"), std::string::npos) << out;
    // SigIgn is 16 hexadecimal digits in which bit n-1 stands for signal n. SIGPIPE is 13 on
    // Linux, so its mask is 0x1000, and that bit must be clear: the child has SIGPIPE at its
    // default even though this program ignores it.
    auto ign = out.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    unsigned long long ignored = std::stoull(out.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << out;
  }
  ::unsetenv("FH_RENDER_PROBE");
}

// base_dir becomes the working folder only when it resolves to a directory, with links followed. A
// file, a missing path or a dangling link leaves the renderer in this program's own folder.
TEST(Launch, WorkingDirectoryIsBaseDirOnlyWhenItNamesADirectory) {
  Sidecars s("cat >/dev/null; pwd -P\n");
  TempDir places;
  std::string folder = places / "folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  write_file(places / "file.md", "x");
  ASSERT_EQ(::symlink(folder.c_str(), (places / "link").c_str()), 0);
  ASSERT_EQ(::symlink((places / "nothing").c_str(), (places / "dangling").c_str()), 0);
  // pwd -P prints the path with links resolved, so both expected folders are compared in canonical
  // form.
  std::string own = fs::canonical(fs::current_path()).string();
  std::string real_folder = fs::canonical(folder).string();

  struct Case {
    std::optional<std::string> base_dir;
    std::string cwd;
  } cases[] = {
      {std::nullopt, own},        {places / "file.md", own}, {places / "missing", own},
      {places / "dangling", own}, {folder, real_folder},     {places / "link", real_folder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(output_of(s.render("# doc\n", "html", c.base_dir)), c.cwd + "\n") << c.base_dir.value_or("(none)");
  }
}

// Any failure, whether a non-zero status or death by signal, becomes the fixed prefix plus
// standard error, and standard output is ignored. The text is trimmed of whitespace at both ends,
// as the spaced and wide rows show. Bytes that are not valid UTF-8 come back as replacement
// sequences, while valid multi-byte text is kept. exit 3 with nothing written leaves the part
// after the colon empty.
TEST(Verdict, FailureCarriesTheTrimmedStandardError) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"printf 'no pdf engine here\\n' >&2; exit 1", "no pdf engine here"},
      {"printf 'half a page' ; printf 'broken\\n' >&2; exit 1", "broken"},
      {"exit 3", ""},
      {"printf '  \\t spaced out \\n\\n' >&2; exit 1", "spaced out"},
      {"printf '\\302\\240wide\\343\\200\\200\\n' >&2; exit 1", "wide"},
      {"printf 'bad \\377\\376 end\\n' >&2; exit 1", "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"printf 'cut \\342\\202' >&2; exit 1", "cut \xEF\xBF\xBD"},
      {"printf 'x\\360\\200y' >&2; exit 1", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
      {"printf '\\355\\240\\200 surrogate' >&2; exit 1", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD surrogate"},
      {"printf 'caf\\303\\251 \\360\\237\\231\\202\\n' >&2; exit 1", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"printf 'killed\\n' >&2; kill -KILL $$", "killed"},
  };
  for (const auto& c : cases) {
    Sidecars s("cat >/dev/null\n" + c.body + "\n");
    EXPECT_EQ(error_of(s.render("# report\n", "pdf")), "quarrystamp could not render 'pdf': " + c.error) << c.body;
  }
}

// Empty output encodes to an empty string, and the renderer's bytes come back exactly, NUL and
// high bytes included.
TEST(Output, EveryByteComesBackInBase64) {
  Sidecars echo("exec cat\n");
  EXPECT_EQ(b64_of(echo.render("")), "");
  // The length is given because the literal starts with a NUL byte, which would end a plain const
  // char* construction at zero characters.
  std::string binary("\0\xff\xfe\x01 text\n\x80", 12);
  EXPECT_EQ(b64_of(echo.render(binary)), encode_base64(binary));

  Sidecars silent("cat >/dev/null\n");
  EXPECT_EQ(b64_of(silent.render("# something\n")), "");

  // Success is the exit status alone: diagnostics on standard error do not matter.
  Sidecars chatty("cat; echo 'a warning' >&2\n");
  EXPECT_EQ(output_of(chatty.render("body")), "body");
}

// 20 MiB is far beyond a pipe's buffer. With exec cat, the exporter must keep reading the output
// while it is still writing the input, or both sides would wait on each other.
TEST(Output, LargeDocumentsFlowBothWaysWithoutStalling) {
  std::string doc = big_document(20 * 1024 * 1024);
  // Echoes as it reads: its output pipe fills long before its input is read.
  Sidecars echo("exec cat\n");
  auto reply = echo.render(doc);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_TRUE(b64_of(reply) == encode_base64(doc));

  // Fills its error pipe before reading anything.
  Sidecars noisy("head -c 3000000 /dev/zero | tr '\\000' e >&2\nexec cat\n");
  // noisy writes 3,000,000 bytes to standard error before it reads any input, so standard error
  // must also be drained while the document is written.
  std::string smaller = doc.substr(0, 4 * 1024 * 1024);
  EXPECT_TRUE(output_of(noisy.render(smaller)) == smaller);
}

// The 8 MiB document cannot fit in the pipe, so each renderer that stops reading makes the write
// fail with EPIPE. That text wins even when the renderer also exits with status 1.
TEST(GivingUp, RendererThatStopsReadingGivesTheBrokenPipeText) {
  std::string doc = big_document(8 * 1024 * 1024);
  struct Case {
    std::string body;
  } cases[] = {
      {"exit 0"},                                             // never reads, exits at once
      {"printf 'early\\n'; exit 1"},                          // fails before reading
      {"exec 0<&-; printf 'still busy'; sleep 0.3; exit 0"},  // closes its input, lives on
      {"head -c 100000 >/dev/null; exit 0"},                  // reads a little, then leaves
  };
  for (const auto& c : cases) {
    Sidecars s(c.body + "\n");
    EXPECT_EQ(error_of(s.render(doc)), "writing markdown to sidecar: Broken pipe (os error 32)") << c.body;
  }
  // The app goes on: the next export works.
  Sidecars echo("exec cat\n");
  EXPECT_EQ(output_of(echo.render("after\n")), "after\n");
  EXPECT_EQ(lasting_zombies(), std::vector<pid_t>{});
}

TEST(GivingUp, RenderersGivenUpOnAreReapedWhenTheyExit) {
  // Each renderer notes its pid; every one must be gone from the process
  // table once it has exited, and none may be killed by the exporter.
  TempDir pids;
  // Each script appends its pid to a shared file before doing anything else; three scripts times
  // three rounds gives the nine pids checked below.
  std::string note = "echo $$ >> '" + pids.path() + "/pids'\n";
  std::string doc = big_document(2 * 1024 * 1024);
  // Stops reading at once, then writes plenty to both outputs: it must be
  // able to finish after the export gave up on it.
  Sidecars outlives(note + "exec 0<&-; sleep 0.3\n" +
                    "head -c 300000 /dev/zero && head -c 300000 /dev/zero >&2 && echo done >> '" + pids.path() +
                    "/finished'\n");
  Sidecars failing(note + "cat >/dev/null; echo no >&2; exit 1\n");
  Sidecars quits(note + "exit 0\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(error_of(outlives.render(doc)), "writing markdown to sidecar: Broken pipe (os error 32)");
    EXPECT_EQ(error_of(failing.render(doc)), "quarrystamp could not render 'html': no");
    EXPECT_EQ(error_of(quits.render(doc)), "writing markdown to sidecar: Broken pipe (os error 32)");
  }
  std::istringstream listed(read_file(pids / "pids"));
  std::vector<pid_t> started;
  for (pid_t pid; listed >> pid;) started.push_back(pid);
  ASSERT_EQ(started.size(), 9u);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto remaining = [&] {
    return std::count_if(started.begin(), started.end(),
                         [](pid_t p) { return fs::exists("/proc/" + std::to_string(p)); });
  };
  while (remaining() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(remaining(), 0);
  EXPECT_EQ(lasting_zombies(), std::vector<pid_t>{});
  // The renderers that outlived their export ran to their own end.
  EXPECT_EQ(read_file(pids / "finished"), "done\ndone\ndone\n");
}

TEST(Concurrency, ExportsRunTogetherWithoutHoldingWorkers) {
  // More renderers than the runtime has workers, each waiting until all of
  // them have started: only an exporter that parks its task while the pipes
  // are busy gets them all running.
  const int count = static_cast<int>(2 * std::max(2u, std::thread::hardware_concurrency()) + 2);
  TempDir barrier;
  // Each script touches arrived.<its pid> in the barrier folder and polls until count files are
  // there. It gives up with an error after 600 rounds of 0.05 seconds, which is 30 seconds.
  Sidecars s("touch '" + barrier.path() + "/arrived.'$$\n" +
             "i=0\n"
             "while [ \"$(ls '" +
             barrier.path() + "' | wc -l)\" -lt " + std::to_string(count) +
             " ]; do\n"
             "  i=$((i+1)); [ $i -gt 600 ] && { echo 'barrier never filled' >&2; exit 1; }\n"
             "  sleep 0.05\n"
             "done\n"
             "exec cat\n");
  // Every export is spawned before any future is waited on, so all of them are in flight together;
  // each must return its own document.
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < count; ++i) {
    replies.push_back(asio::co_spawn(
        rt::workers(),
        render_markdown_with(exe_in(s.dir.path()), "document " + std::to_string(i), "html", std::nullopt),
        asio::use_future));
  }
  for (int i = 0; i < count; ++i) EXPECT_EQ(output_of(replies[i].get()), "document " + std::to_string(i));
}

// FH_BIN_DIR is the folder holding the built renderer and pandoc. An empty starts_with or holds
// always matches, since substr(0, 0) is empty and finding an empty string returns 0.
TEST(StandIn, RealRendererWithRealPandoc) {
  auto bundled = exe_in(FH_BIN_DIR);
  const std::string doc = "# Quarterly Export\n\nSome *body* text.\n";
  struct Case {
    std::string format;
    std::string starts_with;
    std::string holds;
  } cases[] = {
      {"html", "", "Quarterly Export</h1>"},
      {"docx", std::string("PK\x03\x04", 4), ""},
      {"odt", std::string("PK\x03\x04", 4), ""},
      {"epub", std::string("PK\x03\x04", 4), ""},
      {"latex", "", "\\section{Quarterly Export}"},
      {"rtf", "{\\rtf", "Quarterly Export"},
      {"plain", "", "Quarterly Export"},
      {"revealjs", "", "reveal"},
      {"pdf", "%PDF-", ""},
  };
  for (const auto& c : cases) {
    std::string out = output_of(run(render_markdown_with(bundled, doc, c.format, std::nullopt)));
    EXPECT_EQ(out.substr(0, c.starts_with.size()), c.starts_with) << c.format;
    EXPECT_NE(out.find(c.holds), std::string::npos) << c.format;
  }
}

// std::system returns a wait status. Status 2 is expected for no arguments, for an output other
// than -, and for a template outside the nine formats.
TEST(StandIn, BadUsageIsStatusTwo) {
  std::string qs = std::string(FH_BIN_DIR) + "/quarrystamp";
  for (std::string args : {"", "render - --template minimal_html --pandoc-bin pandoc -o out.html",
                           "render - --template minimal_md --pandoc-bin pandoc -o -"}) {
    int status = std::system((qs + " " + args + " </dev/null >/dev/null 2>&1").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
  }
}

}  // namespace
}  // namespace fh::library
