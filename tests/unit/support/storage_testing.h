// Helpers for tests of the document library's file commands and of the
// dispatcher: fresh temporary folders, whole-file reads and writes, running
// a command task to its reply, and making page calls.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/commands.h"
#include "platform/core/app.h"

#include "tests/unit/support/fs_sandbox.h"

namespace fh::testing {

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> slurp(const std::string& path);
// Writes `bytes` to `path` (created or truncated); fails the test on error.
void put_file(const std::string& path, std::string_view bytes);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> dir_names(const std::string& path);

// Runs a command task on the worker pool and waits for its reply.
library::Reply run_command(rt::Task<library::Reply> task);

// A settled page call: ok with the reply's JSON text, or the error text.
struct CallOutcome {
  bool taken = false;  // what dispatch_command returned
  bool ok = false;
  std::string text;  // JSON text on success, error text on failure
};

// The application with `opened` as its opened paths (AppState registered),
// or, with no_state, without AppState. Built on the headless backend.
platform::AppHandle make_app(std::vector<std::string> opened = {}, bool no_state = false);

// Makes one page call through the dispatcher and waits (up to `timeout`) for
// its reply. A call that is not taken comes back with taken == false.
CallOutcome call(const platform::AppHandle& app, std::string command, platform::InvokeBody body,
                 std::chrono::seconds timeout = std::chrono::seconds(60));

// The SHA-256 of the file as the coreutils peer `sha256sum` prints it,
// computed independently of our code; empty on failure.
std::string sha256sum_of_file(const std::string& path);

}  // namespace fh::testing
