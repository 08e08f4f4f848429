// The harness fails a test whose server reported a sanitizer finding or ended badly,
// and keeps the server's standard error where the failure says. The server here is
// the stand-in of faulty_server.cpp, which commits real faults under this build's
// sanitizers.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace std::chrono_literals;
using testing::HasSubstr;

namespace tess::e2e {
namespace {

#ifdef TESS_E2E_ASAN_UBSAN
constexpr bool asanUbsan = true;
#else
constexpr bool asanUbsan = false;
#endif
#ifdef TESS_E2E_TSAN
constexpr bool tsan = true;
#else
constexpr bool tsan = false;
#endif

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Harness, ServerFaultsFailTheTestAndKeepItsLog) {
  struct Case {
    const char* fault;
    bool built;        // this build's sanitizers can report it
    bool whileRunning;  // shows before the server is stopped
    const char* failure;  // nullptr: the test passes
    const char* logHolds;
  } cases[] = {
      {"none", true, false, nullptr, nullptr},
      {"signed-overflow", asanUbsan, true, "holds a sanitizer report", "runtime error: signed integer overflow"},
      {"use-after-free", asanUbsan, true, "holds a sanitizer report", "ERROR: AddressSanitizer: heap-use-after-free"},
      {"leak", asanUbsan, false, "holds a sanitizer report", "ERROR: LeakSanitizer: detected memory leaks"},
      {"race", tsan, true, "holds a sanitizer report", "WARNING: ThreadSanitizer: data race"},
      {"exit-66", true, true, "it ended before it was stopped, with exit 66", ""},
      {"exit-1-when-stopped", true, false, "stopped with SIGTERM, it ended with exit 1 instead of exit 0", ""},
  };
  for (const auto& c : cases) {
    if (!c.built) continue;
    SCOPED_TRACE(c.fault);
    testing::TestPartResultArray failures;
    std::string trouble;
    {
      testing::ScopedFakeTestPartResultReporter capture(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      LocalPlatform lp({c.fault}, "e2e-token", FAULTY_SERVER_BIN);
      // A soak asks while the server runs; a fault at exit shows only to the stop.
      for (int i = 0; i < 200 && trouble.empty() && c.whileRunning; ++i) {
        std::this_thread::sleep_for(50ms);
        trouble = lp.trouble();
      }
      if (!c.whileRunning) trouble = lp.trouble();
    }
    if (!c.failure) {
      EXPECT_EQ(failures.size(), 0);
      EXPECT_EQ(trouble, "");
      continue;
    }
    EXPECT_EQ(trouble.empty(), !c.whileRunning) << trouble;
    ASSERT_EQ(failures.size(), 1);
    std::string message = failures.GetTestPartResult(0).message();
    EXPECT_THAT(message, HasSubstr(c.failure));
    const std::string keptIn = "its standard error is kept in ";
    auto at = message.find(keptIn);
    ASSERT_NE(at, std::string::npos) << message;
    std::filesystem::path kept = message.substr(at + keptIn.size(), message.find('\n', at) - at - keptIn.size());
    EXPECT_THAT(kept.string(), HasSubstr("/server-logs/Harness.ServerFaultsFailTheTestAndKeepItsLog-"));
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_THAT(readFile(kept), HasSubstr(c.logHolds));
    std::filesystem::remove(kept);
  }
}

}  // namespace
}  // namespace tess::e2e
