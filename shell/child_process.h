// A spawned child process as the shell holds it: the pid, the exit status
// once known, and the parent's ends of whichever streams were piped.
// Releasing it closes the pipe ends and never stops the process.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/base/unique_fd.h"

namespace fh::shell {

struct ChildProcess {
  pid_t pid = -1;
  std::optional<int> exit_status;  // the wait status, once reaped
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;

  ChildProcess() = default;
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
};

// Stops `child` for good: SIGKILL unless its exit status is already known,
// its stdin pipe end closed, then reaped (the wait retried on EINTR).
// Failures to signal or wait are ignored. Other pipe ends stay open.
void kill_and_reap(ChildProcess& child);

}  // namespace fh::shell
