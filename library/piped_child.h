// A child process whose standard input, output and error are pipes to us,
// driven asynchronously on an Asio executor.
//
// Ownership: the object owns the parent's pipe ends and the duty to reap the
// process. Destroying it never stops the process: its standard input is
// closed (it sees the end of its input), whatever is still open of its
// standard output and error is read to the end and discarded in the
// background (it never meets a closed pipe), and when `wait` has not reaped
// it, a background task on the same executor reaps it once it exits, so no
// zombie is left behind. Close an output pipe once read to its end.
//
// Thread-safety: none of its own. Use one object from one strand (or one
// thread) at a time; the pipe descriptors and the wait share that executor.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"

namespace fh::library {

struct SpawnRequest {
  std::string program;             // handed to the OS unchanged (no PATH search)
  std::vector<std::string> argv;   // argv[0] included
  std::optional<std::string> cwd;  // the app's own working directory when absent
  // Watch for the exit with a short poll timer instead of a pidfd (what
  // happens anyway on a kernel without pidfds); for tests.
  bool poll_for_exit = false;
  // When non-zero, the capacity asked for the standard input and output
  // pipes (fewer wake-ups for large streams). Pipe memory counts against the
  // user's kernel limit, so ask only where it pays.
  std::size_t pipe_size = 0;
};

class PipedChild {
 public:
  using Descriptor = boost::asio::posix::stream_descriptor;

  // Starts the program with each standard stream on a new pipe, the app's
  // environment unchanged, an empty signal mask and SIGPIPE at its default
  // action (the app itself ignores it), no other descriptor of the app, and
  // a death signal that ends it when the app ends (platform/base/spawn.h).
  // Failure: the errno of the step that failed, including an exec or chdir
  // failure in the child; nothing is left running then.
  static boost::system::result<PipedChild, int> spawn(const boost::asio::any_io_executor& ex,
                                                      const SpawnRequest& request);

  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  PipedChild(const PipedChild&) = delete;
  ~PipedChild();

  pid_t pid() const { return pid_; }
  Descriptor& stdin_pipe() { return stdin_; }
  Descriptor& stdout_pipe() { return stdout_; }
  Descriptor& stderr_pipe() { return stderr_; }

  // Waits for the process to exit and reaps it; answers its wait status.
  // Holds no thread while waiting (a pidfd, or a short poll timer where the
  // kernel has none). Completes with operation_aborted after cancel_wait().
  rt::Task<boost::system::result<int, boost::system::error_code>> wait();

  // Ends a pending or later wait() without reaping; the destructor reaps.
  void cancel_wait();

 private:
  PipedChild(const boost::asio::any_io_executor& ex, pid_t pid);

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool wait_cancelled_ = false;
  Descriptor stdin_;
  Descriptor stdout_;
  Descriptor stderr_;
  Descriptor pidfd_;                // not open where pidfd_open is unavailable
  boost::asio::steady_timer poll_;  // the fallback's timer
};

}  // namespace fh::library
