/*
 * Exercises runProcess with real sh, env and sleep programs: input, output, stderr and status,
 * token removal, a missing program, cancellation, and a failing output callback.
 */
#include "os/subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tess::os {
namespace {

using namespace base;

// cat copies the input to stdout, and the stderr text and exit code 3 come back in ProcessExit.
TEST(RunProcess, FeedsInputStreamsOutputKeepsStderrAndStatus) {
  std::string out;
  auto r = runProcess(Context::background(), {"sh", "-c", "cat; echo oops >&2; exit 3"}, "hello\n",
                      [&](std::string_view s) -> Result<void> {
                        out += s;
                        return {};
                      });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(r->stderrText, "oops\n");
  EXPECT_EQ(r->code, 3);
}

TEST(RunProcess, ChildDoesNotSeeTheToken) {
  ::setenv("TESS_TOKEN", "tess_secret", 1);
  ::setenv("TESS_TOKEN_HINT", "kept", 1);
  std::string out;
  auto r = runProcess(Context::background(), {"env"}, {}, [&](std::string_view s) -> Result<void> {
    out += s;
    return {};
  });
  ::unsetenv("TESS_TOKEN");
  ::unsetenv("TESS_TOKEN_HINT");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(out.find("tess_secret"), std::string::npos) << out;
  EXPECT_NE(out.find("TESS_TOKEN_HINT=kept"), std::string::npos) << out;
}

TEST(RunProcess, MissingProgramFails) {
  EXPECT_FALSE(findExecutable("tess-no-such-program"));
  auto r = runProcess(Context::background(), {"tess-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("executable file not found"), std::string::npos) << r.error().text();
}

// With sleep 60 the test finishes quickly only if cancellation kills the child. The error must be
// errCanceled.
TEST(RunProcess, EndedContextKillsTheChild) {
  auto ctx = Context::background().withCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ctx.cancel();
  });
  auto r = runProcess(ctx, {"sleep", "60"});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(errCanceled));
}

// The callback's error comes back verbatim, and the sleeping child is killed rather than waited
// for.
TEST(RunProcess, FailingOutputHandlerStopsTheChild) {
  auto r = runProcess(Context::background(), {"sh", "-c", "echo x; sleep 60"}, {},
                      [](std::string_view) -> Result<void> { return failf("disk full"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "disk full");
}

}  // namespace
}  // namespace tess::os
