// Small helpers for tests that build real file trees and run real programs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/runtime.h"

extern char** environ;

namespace fh::testing {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempTree {
 public:
  TempTree() {
    std::string tmpl = "/tmp/fh-tree-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    ::chmod(root_.c_str(), 0755);
  }
  ~TempTree() {
    std::error_code ec;
    // Make locked folders removable again before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return root_; }
  std::string at(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  // Creates a file (and its folders) with the given contents.
  std::string file(const std::string& rel, const std::string& contents = "") const {
    std::string p = at(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + p);
    if (!contents.empty() && ::write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
      throw std::runtime_error("cannot write " + p);
    ::close(fd);
    return p;
  }
  std::string dir(const std::string& rel) const {
    std::string p = at(rel);
    std::filesystem::create_directories(p);
    return p;
  }
  std::string link(const std::string& rel, const std::string& target) const {
    std::string p = at(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    if (::symlink(target.c_str(), p.c_str()) != 0) throw std::runtime_error("cannot link " + p);
    return p;
  }

 private:
  std::string root_;
};

// Runs a task to completion on the worker pool.
template <class T>
T run_task(rt::Task<T> task) {
  return boost::asio::co_spawn(rt::workers(), std::move(task), boost::asio::use_future).get();
}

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
