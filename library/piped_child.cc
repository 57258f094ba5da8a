// Child processes with piped standard streams, and waiting for their exit without holding a worker.
#include "library/piped_child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/base/spawn.h"
#include "platform/base/unique_fd.h"

namespace fh::library {
namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

int make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read.reset(fds[0]);
  p.write.reset(fds[1]);
  return 0;
}

// Non-blocking reap: the status once the process has exited, nothing while
// it runs, an error when it is no child of ours.
boost::system::result<std::optional<int>, error_code> try_reap(pid_t pid) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    if (r == 0) return std::optional<int>();
    if (errno == EINTR) continue;
    return error_code(errno, boost::system::system_category());
  }
}

// Waits in the background for a process nobody waits for any more and reaps
// it; never signals it.
rt::Task<void> reap_when_exited(PipedChild::Descriptor pidfd, asio::steady_timer timer, pid_t pid) {
  for (;;) {
    auto reaped = try_reap(pid);
    if (!reaped || reaped->has_value()) co_return;
    if (pidfd.is_open()) {
      auto [ec] = co_await pidfd.async_wait(PipedChild::Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      if (ec) pidfd.close();  // fall back to polling
    } else {
      timer.expires_after(kPollInterval);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

// Reads an output nobody wants any more to its end, so that the process
// writing it never meets a closed pipe.
rt::Task<void> drain(PipedChild::Descriptor pipe) {
  std::array<char, 16384> discard;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(discard), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

}  // namespace

PipedChild::PipedChild(const asio::any_io_executor& ex, pid_t pid)
    : pid_(pid), stdin_(ex), stdout_(ex), stderr_(ex), pidfd_(ex), poll_(ex) {}

PipedChild::PipedChild(PipedChild&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(o.reaped_),
      wait_cancelled_(o.wait_cancelled_),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      pidfd_(std::move(o.pidfd_)),
      poll_(std::move(o.poll_)) {}

PipedChild::~PipedChild() {
  if (pid_ <= 0) return;  // moved from
  auto ex = poll_.get_executor();
  for (Descriptor* pipe : {&stdout_, &stderr_}) {
    if (pipe->is_open()) asio::co_spawn(ex, drain(std::move(*pipe)), asio::detached);
  }
  if (!reaped_) asio::co_spawn(ex, reap_when_exited(std::move(pidfd_), std::move(poll_), pid_), asio::detached);
}

boost::system::result<PipedChild, int> PipedChild::spawn(const asio::any_io_executor& ex, const SpawnRequest& request) {
  Pipe in, out, err;
  for (Pipe* p : {&in, &out, &err}) {
    if (int e = make_pipe(*p)) return boost::system::result<PipedChild, int>(boost::system::in_place_error, e);
  }
  if (request.pipe_size > 0) {
    // A refusal (a user over the kernel's pipe-memory limit) keeps the
    // default size, which works too.
    ::fcntl(in.read.get(), F_SETPIPE_SZ, static_cast<int>(request.pipe_size));
    ::fcntl(out.read.get(), F_SETPIPE_SZ, static_cast<int>(request.pipe_size));
  }

  // The child's ends become its standard streams; every other descriptor
  // of ours is closed in the child, and it dies with this process.
  ProcessOptions options;
  options.programs = {request.program};
  options.argv = request.argv;
  options.stdio = {in.read.get(), out.write.get(), err.write.get()};
  options.cwd = request.cwd;
  auto spawned = spawn_process(options);
  if (!spawned) return boost::system::result<PipedChild, int>(boost::system::in_place_error, spawned.error());
  const pid_t pid = *spawned;

  PipedChild child(ex, pid);
  // The process runs from here on: every path below keeps it owned, so it is reaped.
  UniqueFd pidfd(request.poll_for_exit ? -1 : static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec
  error_code ec;
  if (pidfd) {
    child.pidfd_.assign(pidfd.get(), ec);
    if (!ec) pidfd.release();  // else: poll for the exit
  }
  struct {
    PipedChild::Descriptor& descriptor;
    UniqueFd& fd;
  } ends[] = {{child.stdin_, in.write}, {child.stdout_, out.read}, {child.stderr_, err.read}};
  for (auto& end : ends) {
    end.descriptor.assign(end.fd.get(), ec);
    if (ec) {
      return boost::system::result<PipedChild, int>(boost::system::in_place_error, ec.value());
    }
    end.fd.release();
  }
  return child;
}

rt::Task<boost::system::result<int, error_code>> PipedChild::wait() {
  for (;;) {
    if (wait_cancelled_) co_return error_code(asio::error::operation_aborted);
    auto reaped = try_reap(pid_);
    if (!reaped) co_return reaped.error();
    if (reaped->has_value()) {
      reaped_ = true;
      co_return **reaped;
    }
    error_code ec;
    if (pidfd_.is_open()) {
      std::tie(ec) = co_await pidfd_.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    } else {
      poll_.expires_after(kPollInterval);
      std::tie(ec) = co_await poll_.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (ec) co_return ec;  // cancelled, or the wait itself failed
  }
}

void PipedChild::cancel_wait() {
  wait_cancelled_ = true;
  if (pidfd_.is_open()) pidfd_.cancel();
  poll_.cancel();
}

}  // namespace fh::library
