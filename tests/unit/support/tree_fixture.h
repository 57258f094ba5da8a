// Helpers for tests that build file trees and compare with real programs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/unit/support/fs_sandbox.h"

extern char** environ;

namespace fh::testing {

// A temporary folder with helpers that take paths relative to it and make
// the folders on the way.
class TempTree {
 public:
  TempTree() { ::chmod(dir_.path().c_str(), 0755); }  // readable by an unprivileged child too

  const std::string& path() const { return dir_.path(); }
  std::string at(const std::string& rel) const { return rel.empty() ? dir_.path() : dir_ / rel; }

  std::string file(const std::string& rel, std::string_view contents = "") const {
    std::string p = at(rel);
    make_dirs(std::filesystem::path(p).parent_path().string());
    write_file(p, contents);
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::string p = at(rel);
    make_dirs(p);
    return p;
  }
  std::string link(const std::string& rel, const std::string& target) const {
    std::string p = at(rel);
    make_dirs(std::filesystem::path(p).parent_path().string());
    make_link(target, p);
    return p;
  }

 private:
  TempDir dir_;
};

struct ProcessResult {
  int status = -1;
  std::string out;
};

// Runs argv[0] (looked up in PATH) with `input` on standard input, in
// `cwd`, with extra environment entries; collects standard output.
inline ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = "",
                                 const std::string& cwd = "", const std::vector<std::string>& env_extra = {}) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const auto& e : env_extra) env_strings.push_back(e);
  std::vector<char*> envp, args;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot run " + argv[0]);
  }
  // Inputs here are small enough for the pipe buffer.
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
  }
  ::close(in[1]);
  ProcessResult r;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t end = s.find('\0', start);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace fh::testing
