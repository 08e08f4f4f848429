// A process that holds tokens writes no core file: a crash would put them on disk,
// in the project folder where a core file may land. tess lowers its core-size limit
// to zero as it starts, whatever limit it was started with.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

// A child tess starts (the URL opener, during a device login) reads tess's own
// limits from /proc.
TEST(CoreFile, TessRunsWithACoreSizeLimitOfZero) {
  REQUIRE_PLATFORM();
  struct rlimit core {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0) GTEST_SKIP() << "the hard core-size limit is 0 already: nothing to lower";
  LocalPlatform lp({"--device-interval", "1"});
  Sandbox box;
  fs::path bin = box.home / "bin", limits = box.home / "limits";
  box.write(bin / "xdg-open", "#!/bin/sh\ncat /proc/$PPID/limits >\"$LIMITS.new\" && mv \"$LIMITS.new\" \"$LIMITS\"\n");
  fs::permissions(bin / "xdg-open", fs::perms(0755));

  auto o = box.run("/bin/sh",
                   {"-c", "ulimit -c \"$(ulimit -H -c)\" && exec \"$0\" \"$@\"", TESS_BIN, "--endpoint", lp.url(),
                    "login", "--device"},
                   {.env = {{"PATH", bin.string() + ":" + box.env["PATH"]}, {"LIMITS", limits.string()}},
                    .signal = SIGINT,
                    .signalWhenFile = limits});
  EXPECT_EQ(o.exitCode, 1) << o.all();
  std::istringstream lines(box.read(limits));
  std::string line;
  while (std::getline(lines, line) && !line.starts_with("Max core file size")) {
  }
  std::istringstream fields(line.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << line;
  EXPECT_EQ(hard, "0") << line;
}

}  // namespace
}  // namespace tess::e2e
