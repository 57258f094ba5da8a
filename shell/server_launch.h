// Starting the local server and waiting for its port.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "shell/child_process.h"
#include "shell/server_command.h"
#include "shell/server_state.h"

namespace fh::shell {

inline constexpr std::chrono::seconds kReadyTimeout{30};

// Starts `cmd` with `environment` ("NAME=value" entries): standard output
// piped (the parent's end close-on-exec), standard input and error
// inherited, no other descriptor of ours, and a death signal that ends it
// with this process (platform/base/spawn.h). A program without "/" is
// looked up through the PATH of `environment` (the server's own, as execvp
// would). Failure: "spawn failed: " + the OS text. Thread-safe.
platform::Result<ChildProcess> spawn_server(const LaunchCommand& cmd, const std::vector<std::string>& environment);

// Starts the server, hands its output to a reader thread of its own (not
// joined; it relays until the output ends), waits up to `timeout` for the
// port and stores the process in `state`. Returns the port, or one of:
//   "spawn failed: " + OS text
//   "no stdout on the server process"
//   "the server never reported a port" (timeout, or output ended first)
// A server that was started but gives no port is killed and reaped before
// the failure is returned. Blocks for up to `timeout`.
platform::Result<std::uint16_t> launch_server(const LaunchCommand& cmd, const std::vector<std::string>& environment,
                                              ServerState& state,
                                              std::chrono::steady_clock::duration timeout = kReadyTimeout);

}  // namespace fh::shell
