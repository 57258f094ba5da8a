// Reading the server's standard output: the port, relayed lines, the port channel's waits.
#include "shell/server_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace fh::shell {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

struct Outcome {
  // Empty unless the channel delivered a port.
  std::optional<int> port;
  Lines relayed;
};

// F_GETFD fails on a descriptor that is not open.
bool fd_is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Feeds `chunks` through a real pipe, one write each, into the reader.
Outcome run_reader(const std::vector<std::string>& chunks) {
  ::signal(SIGPIPE, SIG_IGN);  // the reader may stop reading before we stop writing
  int fds[2];
  // O_CLOEXEC keeps these pipe ends out of any process spawned while the test runs.
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto channel = std::make_shared<PortChannel>();
  Outcome out;
  int read_fd = fds[0];
  std::thread reader([&] {
    // The reader takes ownership of the read end through UniqueFd and runs on its own thread, as
    // it does beside a real server.
    read_server_stdout(UniqueFd(read_fd), channel, [&](std::string_view line) { out.relayed.emplace_back(line); });
  });
  for (const std::string& chunk : chunks) {
    std::size_t off = 0;
    while (off < chunk.size()) {
      ssize_t n = ::write(fds[1], chunk.data() + off, chunk.size() - off);
      if (n <= 0) break;  // the reader may have stopped (invalid UTF-8)
      off += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(1ms);  // lets the reader see chunks as separate reads
  }
  ::close(fds[1]);
  reader.join();
  // After the join, a deadline of now must not be needed. The reader has to have either sent a
  // port or closed the channel.
  auto got = channel->wait_until(std::chrono::steady_clock::now());
  if (got.outcome == PortChannel::Outcome::Port) out.port = got.port;
  EXPECT_NE(got.outcome, PortChannel::Outcome::TimedOut) << "the channel was not closed";
  return out;
}

TEST(ReadServerStdout, PortAndRelay) {
  const std::string big(20000, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::optional<int> port;
    Lines relayed;
  };
  // Only the first ready line is taken, as an object with ready true and port, or as [true, port].
  // Out-of-range ports and duplicate keys are relayed instead. CR LF is stripped but a lone CR is
  // kept. Invalid or truncated UTF-8 stops everything after it. A sequence split across reads is
  // still accepted.
  const Case cases[] = {
      {"ready line is not relayed", {"{\"ready\":true,\"port\":5173}\n"}, 5173, {}},
      {"lines around it are", {"starting\n", "[true,5173]\n", "up\n"}, 5173, {"starting", "up"}},
      {"a second ready line is relayed", {"[true,1]\n[true,2]\n"}, 1, {"[true,2]"}},
      {"CR LF removed before parsing and relaying",
       {"hello\r\n{\"ready\":true,\"port\":9}\r\nbye\r\n"},
       9,
       {"hello", "bye"}},
      {"lone CR stays", {"a\rb\n\r\n"}, std::nullopt, {"a\rb", ""}},
      {"empty line before the ready line", {"\n[true,7]\n"}, 7, {""}},
      {"not ready lines are relayed",
       {"{\"ready\":true}\n{\"ready\":true,\"port\":70000}\n"},
       std::nullopt,
       {"{\"ready\":true}", "{\"ready\":true,\"port\":70000}"}},
      {"duplicate key relayed",
       {"{\"ready\":true,\"port\":1,\"port\":1}\n"},
       std::nullopt,
       {"{\"ready\":true,\"port\":1,\"port\":1}"}},
      {"line split over writes", {"par", "tial\n{\"ready\":tr", "ue,\"port\":42}", "\n"}, 42, {"partial"}},
      {"last line without a line feed", {"one\ntwo"}, std::nullopt, {"one", "two"}},
      {"ready line without a line feed at the end", {"[true,8]"}, 8, {}},
      {"line longer than the buffer", {big + "\n" + "[true,3]\n"}, 3, {big}},
      {"invalid UTF-8 ends the loop", {"fine\n", "bad \xff line\n", "[true,5]\nlater\n"}, std::nullopt, {"fine"}},
      {"truncated UTF-8 at the end ends it too", {"caf\xc3"}, std::nullopt, {}},
      {"UTF-8 across reads is fine", {"caf\xc3", "\xa9\n"}, std::nullopt, {"caf\xc3\xa9"}},
      {"no output at all", {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    Outcome out = run_reader(c.chunks);
    EXPECT_EQ(out.port, c.port) << c.what;
    EXPECT_EQ(out.relayed, c.relayed) << c.what;
  }
}

TEST(ReadServerStdout, ClosesItsEndOfThePipe) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  auto channel = std::make_shared<PortChannel>();
  ASSERT_EQ(::write(fds[1], "x\n", 2), 2);
  ::close(fds[1]);
  // Runs on the calling thread. The write end is already closed, so the read reaches end-of-file
  // after "x".
  read_server_stdout(UniqueFd(fds[0]), channel, [](std::string_view) {});
  EXPECT_FALSE(fd_is_open(fds[0]));
  // Output ended without a ready line, so the channel is closed with no port.
  EXPECT_EQ(channel->wait_until(std::chrono::steady_clock::now()).outcome, PortChannel::Outcome::Closed);
}

TEST(PortChannel, WaitOutcomes) {
  {
    PortChannel ch;
    auto start = std::chrono::steady_clock::now();
    // Neither a send nor a close happened, so the wait ends at the deadline.
    EXPECT_EQ(ch.wait_until(start + 20ms).outcome, PortChannel::Outcome::TimedOut);
  }
  {
    PortChannel ch;
    ch.send(80);
    ch.send(81);  // only the first port counts
    ch.close();
    // A port that was sent before the close still wins over Closed.
    auto got = ch.wait_until(std::chrono::steady_clock::now() + 1h);
    EXPECT_EQ(got.outcome, PortChannel::Outcome::Port);
    EXPECT_EQ(got.port, 80);
  }
  {
    // A close from another thread wakes a long wait at once.
    PortChannel ch;
    std::thread closer([&] {
      std::this_thread::sleep_for(10ms);
      ch.close();
    });
    // The deadline is an hour away, so returning at all shows that the close woke the waiter.
    EXPECT_EQ(ch.wait_until(std::chrono::steady_clock::now() + 1h).outcome, PortChannel::Outcome::Closed);
    closer.join();
  }
}

}  // namespace
}  // namespace fh::shell
