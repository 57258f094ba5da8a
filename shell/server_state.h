// The shell's application-wide record of the running local server, and the
// one operation that stops it.
#pragma once

#include <mutex>
#include <optional>

#include "shell/child_process.h"

namespace fh::shell {

struct ServerState {
  std::mutex mu;
  std::optional<ChildProcess> child;  // GUARDED_BY(mu); set once the server reported its port
};

// Puts the server's handle into `state`. Main thread.
void store_server_child(ServerState& state, ChildProcess child);

// Stops the stored server, if any: SIGKILL unless it has already exited,
// stdin closed, reaped (the wait retried on EINTR), all with the lock held.
// Leaves `child` empty; a second call does nothing. Failures are ignored.
void stop_server(ServerState& state);

}  // namespace fh::shell
