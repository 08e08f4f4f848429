// Windows has no FIFOs in its file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle/dockerfile_bases.h"
#include "support/temp_dir.h"

namespace tess::bundle {
namespace {

// The alarm bounds the call: if opening the FIFO blocked waiting for a writer, the default SIGALRM
// action would end the test process after 20 seconds rather than hang. alarm(0) cancels it once
// the call returns.
TEST(BasesPosix, AFifoCommittedAsTheDockerfileIsRefusedRatherThanWaitedOn) {
  tess::testing::TempDir dir("tess-bases-");
  std::string fifo = (dir / "Dockerfile.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::alarm(20);
  auto special = dockerfileBases(fifo);
  ::alarm(0);
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().text(), "read " + fifo + ": it is a FIFO, not a regular file");
}

}  // namespace
}  // namespace tess::bundle
