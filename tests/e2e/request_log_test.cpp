// TESS_DEBUG=api and --verbose: a line on standard error for each request, HTTP and
// WebSocket alike, that never shows the token; standard output stays data alone.
#include <gtest/gtest.h>

#include <regex>

#include "running_app.h"

namespace tess::e2e {
namespace {

TEST(RequestLog, EachRequestIsOneLineWithoutTheToken) {
  REQUIRE_PLATFORM();
  RunningApp app;
  const std::string url = app.lp.url();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string line;  // a line the log holds, as a pattern
    std::string out;   // standard output, unchanged by the log
  };
  std::vector<Case> cases = {
      {{"whoami"}, {{"TESS_DEBUG", "api"}}, "api: GET " + url + "/cli/me -> 200 in [0-9.]+m?s \\(Authorization: Bearer REDACTED\\)", ""},
      {{"--verbose", "apps"}, {}, "api: GET " + url + "/[^ ]+ -> 200 in [0-9.]+m?s \\(Authorization: Bearer REDACTED\\)", ""},
      {{"exec", "shop", "web", "--deployment", "main", "--", "echo", "hi"},
       {{"TESS_DEBUG", "cache, api"}},
       "api: GET " + url + "/[^ ]+/exec\\?[^ ]*cmd=echo&cmd=hi[^ ]* -> 101 in [0-9.]+m?s \\(Authorization: Bearer REDACTED\\)",
       "hi\n"},
      // A request that finds no platform.
      {{"--endpoint", "http://127.0.0.1:1", "whoami"},
       {{"TESS_DEBUG", "api"}},
       "api: GET http://127.0.0.1:1/cli/me -> failed after [0-9.]+m?s: .*refused.*",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    if (args[0] != "--endpoint") args.insert(args.begin(), {"--endpoint", url});
    auto o = app.box.tess(args, {.env = c.env});
    EXPECT_TRUE(std::regex_search(o.err, std::regex("(^|\n)" + c.line + "\n"))) << o.err;
    EXPECT_FALSE(has(o.all(), app.lp.token())) << o.all();
    if (!c.out.empty()) {
      EXPECT_EQ(o.out, c.out);
    }
  }
  // Asked for nothing, or for something else, it says nothing.
  for (const char* debug : {"", "cache", "apis"}) {
    auto quiet = app.box.tess({"--endpoint", url, "whoami"}, {.env = {{"TESS_DEBUG", debug}}});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_FALSE(has(quiet.err, "api: ")) << debug << quiet.err;
  }
}

}  // namespace
}  // namespace tess::e2e
