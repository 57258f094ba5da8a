// The shell's owner of a spawned child: kill, stdin closed, reaped.
#include "shell/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/base/posix.h"

namespace fh::shell {

void kill_and_reap(ChildProcess& child) {
  const bool running = child.pid > 0 && !child.exit_status;
  if (running) ::kill(child.pid, SIGKILL);
  child.stdin_fd.reset();
  if (!running) return;
  int status = 0;
  pid_t r = retry_eintr([&] { return ::waitpid(child.pid, &status, 0); });
  if (r == child.pid) child.exit_status = status;
}

}  // namespace fh::shell
