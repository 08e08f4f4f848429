// A busy platform's Retry-After, against tessary-local: every request tess makes again
// (the lookup of an upload whose answer was lost, the cancel of an interrupted upload,
// the log stream, the poll for a device approval) waits what the platform asked and
// asks once more, rather than giving up on the first 503.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

std::string busy(const std::string& method, const std::string& path) {
  return R"({"kind": "answer", "status": 503, "headers": {"Retry-After": "1"}, "body": "{\"error\": \"busy\"}",
             "method": ")" + method + R"(", "path": ")" + path + R"("})";
}

TEST(RetryAfter, EachRequestTessMakesAgainWaitsWhatThePlatformAsked) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  const std::string bundle = R"("method": "POST", "path": "/applications/shop/bundle")";
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> args;  // of tess, after --endpoint
    RunOptions run;
    int exitCode;
    std::string says;
    std::string askedTwice;  // "METHOD /target-prefix"
  };
  const std::vector<Case> cases = {
      {"lookup of an upload whose answer was lost",
       {R"({"kind": "cutStream", "afterBytes": 0, )" + bundle + "}", busy("GET", "/cli/applications/shop/uploads/*")},
       {"deploy", "--detach", "--deployment", "main"},
       {},
       0,
       "\nThe platform's answer was lost, but revision #2 was created",
       "GET /cli/applications/shop/uploads/"},
      {"cancel of an interrupted upload",
       {R"({"kind": "stallUpload", "afterBytes": 1000, "delayMs": 30000, )" + bundle + "}",
        busy("DELETE", "/cli/applications/shop/uploads/*")},
       {"deploy", "--detach", "--deployment", "main"},
       {.signal = SIGINT, .signalWhenOut = "Uploading"},
       1,
       "\nCancelled before the platform took the upload.\n",
       "DELETE /cli/applications/shop/uploads/"},
      {"log stream", {busy("GET", "/cli/applications/shop/services/web/logs")}, {"logs", "web", "--app", "shop"}, {},
       0, "after the wait\n", "GET /cli/applications/shop/services/web/logs"},
      // The platform's approval, played by a fault, follows the busy answer.
      {"device approval poll",
       {busy("POST", "/cli/auth/token"),
        R"({"kind": "answer", "status": 200, "method": "POST", "path": "/cli/auth/token", "body": "{\"token\": \")" +
            d.lp.token() + R"(\", \"label\": \"ci\"}"})"},
       {"login", "--device", "--no-browser"},
       {},
       0,
       "Token saved for " + d.lp.url(),
       "POST /cli/auth/token"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(platformRequest(d.lp, "DELETE", "/_admin/faults").status, 204);
    ASSERT_EQ(platformRequest(d.lp, "DELETE", "/_admin/requests").status, 204);
    ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/log-scripts",
                              R"({"service": "web", "lines": [{"line": "after the wait"}]})")
                  .status,
              204);
    d.box.write("shop/web/extra.txt", std::to_string(++n) + "\n");
    for (const auto& f : c.faults) addFault(d.lp, f);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--endpoint", d.lp.url()});
    RunOptions run = c.run;
    run.cwd = d.dir;
    auto r = d.box.tess(args, run);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.all();
    EXPECT_TRUE(has(r.all(), c.says)) << r.all();
    EXPECT_FALSE(has(r.all(), "busy")) << r.all();
    auto space = c.askedTwice.find(' ');
    EXPECT_EQ(d.seen(c.askedTwice.substr(0, space), c.askedTwice.substr(space + 1)), 2) << r.all();
  }
}

}  // namespace
}  // namespace tess::e2e
