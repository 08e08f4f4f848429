/*
 * Exercises each Readiness outcome of waitReadable over a pipe, and a wait woken from another
 * thread by a cancel or a deadline.
 */
#include "os/wait.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tess::os {
namespace {

using namespace std::chrono_literals;

// Owns both ends of a pipe; an end set to -1 after closing it by hand is skipped, so it is not
// closed twice.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fd), 0); }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(WaitReadable, InputEndOfInputTimeoutAndTheContextEach) {
  auto ctx = base::Context::background().withCancel();
  Pipe p;
  // The pipe is empty, so only the 20 ms timeout can end this wait.
  EXPECT_EQ(*waitReadable(p.fd[0], ctx, 20ms), Readiness::timedOut);
  ASSERT_EQ(::write(p.fd[1], "x", 1), 1);
  EXPECT_EQ(*waitReadable(p.fd[0], ctx, 5s), Readiness::readable);
  char c;
  ASSERT_EQ(::read(p.fd[0], &c, 1), 1);
  ::close(p.fd[1]);
  p.fd[1] = -1;
  // A closed far end is readable: the read that follows sees the end of input.
  EXPECT_EQ(*waitReadable(p.fd[0], ctx), Readiness::readable);
  ctx.cancel();
  // An ended context wins even over waiting input.
  EXPECT_EQ(*waitReadable(p.fd[0], ctx), Readiness::ended);
}

TEST(WaitReadable, ACancelOrDeadlineWakesABlockedWait) {
  Pipe p;
  auto ctx = base::Context::background().withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    // Cancels while the main thread is blocked with no timeout, so only the context can wake it.
    ctx.cancel();
  });
  EXPECT_EQ(*waitReadable(p.fd[0], ctx), Readiness::ended);
  t.join();

  auto timed = base::Context::background().withTimeout(30ms);
  // The 30 ms deadline ends the context long before the 10 s timeout, so the result is ended, not
  // timedOut.
  EXPECT_EQ(*waitReadable(p.fd[0], timed, 10s), Readiness::ended);
  EXPECT_TRUE(timed.err()->sameAs(base::errDeadlineExceeded));
}

}  // namespace
}  // namespace tess::os
