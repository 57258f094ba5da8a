// ServerState, store_server_child and stop_server.
#include "shell/server_state.h"

namespace fh::shell {

void store_server_child(ServerState& state, ChildProcess child) {
  std::lock_guard lock(state.mu);
  state.child = std::move(child);
}

void stop_server(ServerState& state) {
  std::lock_guard lock(state.mu);
  std::optional<ChildProcess> taken = std::exchange(state.child, std::nullopt);
  if (!taken) return;
  kill_and_reap(*taken);
  // `taken` goes out of scope here, still under the lock, closing what it holds.
}

}  // namespace fh::shell
