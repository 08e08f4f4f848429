/*
 * Checks FdOutputBuf against real descriptors: /dev/full, whose writes fail with ENOSPC, a pipe
 * whose reader is closed, and a temporary file that must receive every byte in order.
 */
#include "os/fd_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "os/file_io.h"

namespace tess::os {
namespace {

TEST(FdOutput, AFailedWriteKeepsItsReasonAndLaterOnesAreDropped) {
  // Both paths to the descriptor: a small write through the buffer, a large one past it.
  for (size_t size : {size_t(10), size_t(1) << 20}) {
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      FdOutputBuf buf(fd);
      std::ostream out(&buf);
      // 10 bytes wait in the 64 KiB buffer until flushOutput; 1 MiB exceeds it and is written at
      // once.
      out << std::string(size, 'x');
      auto r = flushOutput(out);
      ASSERT_FALSE(r) << size;
      EXPECT_EQ(r.error().text(), "no space left on device");
      ASSERT_NE(r.error().find<base::OSError>(), nullptr);
      EXPECT_EQ(r.error().find<base::OSError>()->code, ENOSPC);
      // clear() resets only the stream's state; the kept errno still fails the next flush.
      out.clear();
      out << "more";
      EXPECT_FALSE(flushOutput(out));
    }
    ::close(fd);
  }
}

TEST(FdOutput, OnlyAClosedReaderCountsAsGoneAway) {
  ::signal(SIGPIPE, SIG_IGN);  // as tess itself runs
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  {
    FdOutputBuf buf(p[1]);
    std::ostream out(&buf);
    out << "line\n";
    // With SIGPIPE ignored, writing to a pipe without a reader fails with EPIPE instead of ending
    // the process.
    EXPECT_TRUE(readerWentAway(out));
  }
  ::close(p[1]);
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  {
    FdOutputBuf buf(full);
    std::ostream out(&buf);
    out << "line\n";
    // /dev/full fails with ENOSPC, which is not EPIPE.
    EXPECT_FALSE(readerWentAway(out));
  }
  ::close(full);
}

TEST(FdOutput, EverythingWrittenArrivesInOrder) {
  char path[] = "/tmp/tess-fd-output-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string big(200000, 'a');
  {
    FdOutputBuf buf(fd);
    std::ostream out(&buf);
    out << "start\n" << big << 'z' << "end\n";  // through the buffer, past it, and a single character
    EXPECT_TRUE(flushOutput(out));
  }
  ::close(fd);
  auto text = readFile(path);
  ::unlink(path);
  ASSERT_TRUE(text);
  // The big block written past the buffer must land between the buffered text before it and the
  // characters after it.
  EXPECT_EQ(*text, "start\n" + big + "zend\n");
}

}  // namespace
}  // namespace tess::os
