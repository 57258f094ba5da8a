// read_server_stdout: the ready line and the relay of the server's other lines.
#include "shell/server_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/posix.h"
#include "platform/base/utf8.h"
#include "shell/ready_line.h"
#include "shell/stderr_lines.h"

namespace fh::shell {

void PortChannel::send(std::uint16_t port) {
  std::lock_guard lock(mu_);
  if (port_ || closed_) return;
  port_ = port;
  cv_.notify_all();
}

void PortChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

PortChannel::Received PortChannel::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return port_.has_value() || closed_; });
  if (port_) return {Outcome::Port, *port_};
  if (closed_) return {Outcome::Closed};
  return {Outcome::TimedOut};
}

void relay_to_stderr(std::string_view line) { write_stderr_line(kServerLinePrefix, line); }

namespace {

// Buffered line reads from a pipe, as the server writes them.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(kReadBufferSize) {}

  // The next line including its line feed (absent on the last line), or
  // nullopt at the end of output or on a read error.
  std::optional<std::string> next() {
    std::string line;
    for (;;) {
      if (pos_ == len_) {
        ssize_t n = retry_eintr([&] { return ::read(fd_, buf_.data(), buf_.size()); });
        if (n < 0) return std::nullopt;  // a failed read ends the output
        if (n == 0) {
          if (line.empty()) return std::nullopt;
          return line;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_.data() + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (nl) return line;
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace

void read_server_stdout(UniqueFd fd, std::shared_ptr<PortChannel> channel, const RelaySink& relay) {
  {
    LineReader reader(fd.get());
    bool port_sent = false;
    while (auto line = reader.next()) {
      if (!platform::is_valid_utf8(*line)) break;
      std::string_view text(*line);
      if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      }
      if (!port_sent) {
        if (auto ready = parse_ready_line(text)) {
          channel->send(ready->port);
          port_sent = true;
          continue;
        }
      }
      relay(text);
    }
  }
  fd.reset();
  channel->close();
}

}  // namespace fh::shell
