#include "shell/server_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/base/posix.h"
#include "shell/server_reader.h"

namespace fh::shell {

namespace {

template <class T>
platform::Result<T> failure(std::string text) {
  return platform::Result<T>(boost::system::in_place_error, std::move(text));
}

// Owns posix_spawnattr_t: the server starts with SIGPIPE at its default
// action (this process ignores it, and an ignored signal stays ignored
// across exec) and with no signals blocked.
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Owns posix_spawn_file_actions_t.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (std::string& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The folders of PATH in `environment`; the system's default when unset.
std::vector<std::string> search_path(const std::vector<std::string>& environment) {
  std::string path = "/bin:/usr/bin";
  for (const std::string& entry : environment)
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  std::vector<std::string> dirs;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = path.find(':', start);
    dirs.push_back(path.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

platform::Result<ChildProcess> spawn_server(const LaunchCommand& cmd, const std::vector<std::string>& environment) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure<ChildProcess>("spawn failed: " + os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  FileActions actions;
  // dup2 onto 1 clears close-on-exec for the child's copy only.
  if (int rc = posix_spawn_file_actions_adddup2(&actions.fa, write_end.get(), STDOUT_FILENO); rc != 0)
    return failure<ChildProcess>("spawn failed: " + os_error_text(rc));

  std::vector<std::string> argv_store;
  argv_store.push_back(cmd.program);
  argv_store.insert(argv_store.end(), cmd.args.begin(), cmd.args.end());
  std::vector<std::string> env_store = environment;
  std::vector<char*> argv = c_strings(argv_store);
  std::vector<char*> envp = c_strings(env_store);

  SpawnAttr attr;
  ChildProcess child;
  int rc = 0;
  if (cmd.program.find('/') != std::string::npos) {
    rc = ::posix_spawn(&child.pid, cmd.program.c_str(), &actions.fa, &attr.attr, argv.data(), envp.data());
  } else {
    // A bare name is looked up through the PATH the server itself gets, the
    // way execvp does: a folder that lacks it, or cannot be searched, is
    // passed over; "permission denied" is remembered for the end.
    rc = ENOENT;
    bool denied = false;
    for (const std::string& dir : search_path(environment)) {
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + cmd.program;
      rc = ::posix_spawn(&child.pid, candidate.c_str(), &actions.fa, &attr.attr, argv.data(), envp.data());
      if (rc == 0) break;
      if (rc == EACCES) denied = true;
      if (rc != ENOENT && rc != ENOTDIR && rc != EACCES) break;
    }
    if (rc == ENOENT && denied) rc = EACCES;
  }
  if (rc != 0) return failure<ChildProcess>("spawn failed: " + os_error_text(rc));
  child.stdout_fd = std::move(read_end);
  return child;
}

platform::Result<std::uint16_t> launch_server(const LaunchCommand& cmd, const std::vector<std::string>& environment,
                                              ServerState& state, std::chrono::steady_clock::duration timeout) {
  auto spawned = spawn_server(cmd, environment);
  if (!spawned) return failure<std::uint16_t>(spawned.error());
  ChildProcess child = std::move(*spawned);

  if (!child.stdout_fd) {
    kill_and_reap(child);
    return failure<std::uint16_t>("no stdout on the server process");
  }

  auto channel = std::make_shared<PortChannel>();
  try {
    std::thread reader([fd = std::move(child.stdout_fd), channel]() mutable {
      read_server_stdout(std::move(fd), std::move(channel));
    });
    reader.detach();
  } catch (const std::system_error&) {
    // No reader, so no port can ever come (the pipe end went with the
    // unstarted thread's closure).
    kill_and_reap(child);
    return failure<std::uint16_t>("the server never reported a port");
  }

  auto received = channel->wait_until(std::chrono::steady_clock::now() + timeout);
  if (received.outcome != PortChannel::Outcome::Port) {
    // Killing the server ends its output, so the reader thread ends too and
    // closes its end of the pipe.
    kill_and_reap(child);
    return failure<std::uint16_t>("the server never reported a port");
  }
  store_server_child(state, std::move(child));
  return received.port;
}

}  // namespace fh::shell
