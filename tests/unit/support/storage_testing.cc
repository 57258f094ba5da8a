// Helpers for the file-command and dispatcher tests (storage_testing.h).
#include "storage_testing.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "context/app_context.h"
#include "library/app_state.h"
#include "platform/core/backend.h"
#include "shell/dispatch.h"

namespace fh::testing {

// Binary mode keeps the bytes unchanged. An empty file gives an empty string; a file that cannot
// be opened, or that fails mid-read, gives nullopt.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // An ASSERT in a void helper returns only from this function; the calling test keeps running
  // unless it checks for a fatal failure.
  ASSERT_TRUE(out) << "cannot create " << path;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> dir_names(const std::string& path) {
  std::vector<std::string> names;
  // The closedir deleter closes the handle on every way out. A folder that cannot be opened yields
  // an empty list.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return names;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir gives entries in no set order, so the list is sorted to make results comparable.
  std::sort(names.begin(), names.end());
  return names;
}

library::Reply run_command(rt::Task<library::Reply> task) {
  // get blocks the caller until the coroutine finishes, and rethrows anything the task threw.
  auto future = boost::asio::co_spawn(rt::workers(), std::move(task), boost::asio::use_future);
  return future.get();
}

platform::AppHandle make_app(std::vector<std::string> opened, bool no_state) {
  platform::AppBuilder builder;
  // Leaving AppState unregistered lets tests see how commands behave when that state is absent.
  if (!no_state) builder.manage(std::make_shared<library::AppState>(std::move(opened)));
  builder.invoke_handler(shell::dispatch_command);
  auto app = builder.build(context::AppContext{});
  if (!app) throw std::runtime_error("app build failed: " + app.error());
  return app->handle();
}

CallOutcome call(const platform::AppHandle& app, std::string command, platform::InvokeBody body,
                 std::chrono::seconds timeout) {
  // The resolver holds the promise through a shared_ptr, so a reply that arrives after the timeout
  // still has a live promise to settle.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto settled = promise->get_future();
  platform::Invoke invoke;
  invoke.command = std::move(command);
  invoke.body = std::move(body);
  invoke.window_label = "main";
  invoke.webview_label = "main";
  invoke.resolver = platform::InvokeResolver([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  CallOutcome out;
  // The dispatcher is called directly with this invoke, and its return value says whether it
  // accepted the command.
  out.taken = shell::dispatch_command(invoke, app);
  if (!out.taken) {
    // Untaken calls keep their resolver; drop it without waiting for it.
    invoke.resolver = platform::InvokeResolver();
    return out;
  }
  // On timeout, taken stays true and ok stays false, and a marker text stands in for the reply.
  if (settled.wait_for(timeout) != std::future_status::ready) {
    out.text = "<no reply within the timeout>";
    return out;
  }
  auto [ok, text] = settled.get();
  out.ok = ok;
  out.text = std::move(text);
  return out;
}

std::string sha256sum_of_file(const std::string& path) {
  // The first 64 characters sha256sum prints are the hex digest. If the command cannot start or
  // prints fewer, the result is empty.
  std::string cmd = "sha256sum '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return {};
  char buf[65] = {};
  if (std::fread(buf, 1, 64, pipe.get()) != 64) return {};
  return std::string(buf, 64);
}

}  // namespace fh::testing
