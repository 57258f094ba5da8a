// launch_server: the spawn, the ready-line wait and its failure texts.
#include "shell/server_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/base/spawn.h"
#include "platform/base/posix.h"
#include "shell/server_reader.h"

namespace fh::shell {

namespace {

template <class T>
platform::Result<T> failure(std::string text) {
  return platform::Result<T>(boost::system::in_place_error, std::move(text));
}

// The PATH of `environment`; the system's default when unset.
std::string path_value(const std::vector<std::string>& environment) {
  std::string path = "/bin:/usr/bin";
  for (const std::string& entry : environment)
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  return path;
}

}  // namespace

platform::Result<ChildProcess> spawn_server(const LaunchCommand& cmd, const std::vector<std::string>& environment) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure<ChildProcess>("spawn failed: " + os_error_text(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  ProcessOptions options;
  // A bare name is looked up through the PATH the server itself gets, the
  // way execvp does: a folder that lacks it, or cannot be searched, is
  // passed over; "permission denied" is remembered for the end.
  options.programs = search_path_programs(cmd.program, path_value(environment));
  options.argv.push_back(cmd.program);
  options.argv.insert(options.argv.end(), cmd.args.begin(), cmd.args.end());
  options.environment = environment;
  options.stdio = {-1, write_end.get(), -1};  // standard input and error inherited

  ChildProcess child;
  auto spawned = spawn_process(options);
  if (!spawned) return failure<ChildProcess>("spawn failed: " + os_error_text(spawned.error()));
  child.pid = *spawned;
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
