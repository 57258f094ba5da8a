// The small POSIX helpers: error texts and the retry of interrupted calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/base/posix.h"
#include "platform/base/unique_fd.h"

namespace fh {
namespace {

TEST(OsErrorText, MessageAndNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EMFILE), "Too many open files (os error 24)");
  EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
  EXPECT_EQ(os_error_message(EACCES), "Permission denied");
}

std::atomic<int> g_signals{0};
void count_signal(int) { ++g_signals; }

TEST(RetryEintr, ReadInterruptedBySignalIsRepeated) {
  // A handler without SA_RESTART: the blocked read fails with EINTR, which
  // retry_eintr must swallow until the data arrives.
  struct sigaction sa {
  }, old{};
  sa.sa_handler = count_signal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd in(fds[0]), out(fds[1]);

  std::atomic<int> calls{0};
  char got = 0;
  ssize_t n = -2;
  std::thread reader([&] {
    n = retry_eintr([&] {
      ++calls;
      return ::read(in.get(), &got, 1);
    });
  });
  // Interrupt the blocked read until it has been made again, then give it
  // its byte. Without the retry the first EINTR would end it.
  const pthread_t id = reader.native_handle();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (calls < 2 && n == -2 && std::chrono::steady_clock::now() < deadline) {
    ::pthread_kill(id, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::write(out.get(), "x", 1), 1);
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(calls, 2);
  EXPECT_GE(g_signals, 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(got, 'x');

  // Other failures come back at once, errno kept.
  EXPECT_EQ(retry_eintr([] { return ::read(-1, nullptr, 0); }), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(OpenRegularFile, OpensOnlyRegularFilesAndNeverWaits) {
  char dir[] = "/tmp/fh-posix-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string d = dir;
  {
    UniqueFd f(::open((d + "/file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::write(f.get(), "abc", 3), 3);
  }
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait for good
  ASSERT_EQ(::symlink("/dev/null", (d + "/device").c_str()), 0);
  struct Case {
    const char* path;
    int result;
  } cases[] = {
      {"/file", 0}, {"/fifo", kNotRegularFile}, {"/device", kNotRegularFile}, {"", EISDIR}, {"/missing", ENOENT}};
  for (const auto& c : cases) {
    UniqueFd fd;
    struct stat st {};
    EXPECT_EQ(open_regular_file((d + c.path).c_str(), fd, st), c.result) << c.path;
    EXPECT_EQ(static_cast<bool>(fd), c.result == 0) << c.path;
    if (c.result != 0) continue;
    EXPECT_EQ(st.st_size, 3);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);  // reads block as usual
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  for (const char* name : {"/file", "/fifo", "/device"}) ::unlink((d + name).c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace fh
