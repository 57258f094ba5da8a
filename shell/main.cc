// The process entry.
#include <malloc.h>

#include <csignal>

#include "shell/run.h"

int main() {
  // Blocks of 1 MiB and more come straight from mmap and go back to the
  // system when freed. Fixed here, the threshold also stays where it is:
  // left to itself, glibc raises it to the size of the first large block
  // freed, and from then on file reads, replies, listings and exports come
  // from the arena of the pool thread that made them, which keeps them.
  // Set first thing, as the process's own policy: the libraries and the
  // test programs built from them keep the allocator's defaults.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A write into a pipe whose reader has gone must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  fh::shell::run();
}
