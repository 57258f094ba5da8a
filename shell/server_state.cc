#include "shell/server_state.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace fh::shell {

void store_server_child(ServerState& state, ChildProcess child) {
  std::lock_guard lock(state.mu);
  state.child = std::move(child);
}

void stop_server(ServerState& state) {
  std::lock_guard lock(state.mu);
  std::optional<ChildProcess> taken = std::exchange(state.child, std::nullopt);
  if (!taken) return;
  ChildProcess& child = *taken;
  if (!child.exit_status && child.pid > 0) ::kill(child.pid, SIGKILL);
  child.stdin_fd.reset();
  if (!child.exit_status && child.pid > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child.pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child.pid) child.exit_status = status;
  }
  // `taken` goes out of scope here, still under the lock, closing what it holds.
}

}  // namespace fh::shell
