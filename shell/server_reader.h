// The reader of the local server's standard output: takes the port from the
// first ready line and relays every other line to standard error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/base/unique_fd.h"

namespace fh::shell {

// A one-port channel from the reader thread to setup. Thread-safe.
class PortChannel {
 public:
  // Delivers the port; a second port is dropped. Never blocks.
  void send(std::uint16_t port);
  // Marks that no port will come (the reader has ended).
  void close();

  enum class Outcome { Port, Closed, TimedOut };
  struct Received {
    Outcome outcome;
    std::uint16_t port = 0;
  };
  // Waits until a port arrives, the channel is closed or `deadline` passes.
  // A port sent before the close is still received.
  Received wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::uint16_t> port_;  // GUARDED_BY(mu_)
  bool closed_ = false;                // GUARDED_BY(mu_)
};

inline constexpr std::size_t kReadBufferSize = 8192;
inline constexpr std::string_view kServerLinePrefix = "[fernhollow-server] ";

// Where a relayed line goes: by default one "[fernhollow-server] " line on
// standard error under the process-wide standard-error lock.
using RelaySink = std::function<void(std::string_view line)>;
void relay_to_stderr(std::string_view line);

// The reader thread's body. Reads `fd` line by line until the output ends,
// a read fails, or a line is not valid UTF-8; sends the first ready line's
// port on `channel`, relays every other line (line end removed: LF, then a
// CR directly before it) to `relay`. On return the fd is closed and the
// channel closed. Blocks; run it on a thread of its own.
void read_server_stdout(UniqueFd fd, std::shared_ptr<PortChannel> channel, const RelaySink& relay = relay_to_stderr);

}  // namespace fh::shell
