// The process entry.
#include <csignal>

#include "shell/run.h"

int main() {
  // A write into a pipe whose reader has gone must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  fh::shell::run();
}
