// Helpers for tests that work on real files: fresh temporary folders, small
// file readers and writers, and running a command task to its reply.
#pragma once

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "library/commands.h"
#include "platform/runtime/runtime.h"

namespace fh::testing {

// A fresh folder under `base`, removed with everything beneath it (links
// not followed) when the owner goes.
class TempDir {
 public:
  explicit TempDir(const std::string& base = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Creates or truncates `path` with `bytes`; sets the permission bits only when `mode` is given.
void write_file(const std::string& path, std::string_view bytes = "", std::optional<mode_t> mode = std::nullopt);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
void make_link(const std::string& target, const std::string& link);

enum class Kind { missing, file, directory, link, other };
// The kind of `path` itself, links not followed.
Kind kind_of(const std::string& path);
// Permission bits (07777) of `path`, links followed.
mode_t mode_of(const std::string& path);

// Runs the task on the worker pool and waits for it.
template <class T>
T run_sync(rt::Task<T> task) {
  return boost::asio::co_spawn(rt::workers(), std::move(task), boost::asio::use_future).get();
}

// A reply as one comparable text: the JSON of a success, or "error: " and
// the text of a failure.
inline std::string outcome(const library::Reply& r) { return r ? boost::json::serialize(*r) : "error: " + r.error(); }
inline std::string run(rt::Task<library::Reply> task) { return outcome(run_sync(std::move(task))); }

// The process's file-creation mask, read without changing it for long.
mode_t current_umask();

}  // namespace fh::testing
