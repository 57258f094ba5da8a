#include "shell/child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

namespace fh::shell {

void kill_and_reap(ChildProcess& child) {
  const bool running = child.pid > 0 && !child.exit_status;
  if (running) ::kill(child.pid, SIGKILL);
  child.stdin_fd.reset();
  if (!running) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(child.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == child.pid) child.exit_status = status;
}

}  // namespace fh::shell
