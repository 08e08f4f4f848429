// Faults of the progress stream: one that falls silent (no frame and no ping) counts
// as a dropped connection, with the silence limit shortened for the test; a busy
// platform's Retry-After is waited out.
#include <gtest/gtest.h>

#include <string>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

const char* const kProgress = R"("method": "GET", "path": "/cli/applications/shop/deployments/*/progress")";

RunOptions shortSilence() { return {.env = {{"TESS_TEST_STREAM_SILENCE_MS", "3000"}}, .timeout = std::chrono::seconds(40)}; }

TEST(ProgressFaults, ASilentRejoinIsDroppedAndJoinedAgain) {
  REQUIRE_PLATFORM();
  DeployBox d;
  d.pace(R"({"queueMs":100,"stepMs":40,"builtMs":100,"rolloutMs":200,"healthyAfterMs":0})");
  // Cut after the first frames, then a rejoin the platform never answers.
  addFault(d.lp, std::string(R"({"kind": "cutStream", "afterBytes": 40, )") + kProgress + "}");
  addFault(d.lp, std::string(R"({"kind": "hang", )") + kProgress + "}");
  auto r = d.deploy({"--yes", "--deployment", "main", "--no-wait-health"}, shortSilence());
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_TRUE(has(r.out, "Deployment #1 is running.")) << r.all();
  EXPECT_EQ(d.seen("GET", "/cli/applications/shop/deployments/"), 3) << r.all();
}

TEST(ProgressFaults, AFirstContactThatNeverAnswersEndsWithWhereToWatch) {
  REQUIRE_PLATFORM();
  DeployBox d;
  addFault(d.lp, std::string(R"({"kind": "hang", )") + kProgress + "}");
  auto r = d.deploy({"--yes", "--deployment", "main"}, shortSilence());
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_TRUE(has(r.err, "could not follow the deploy on " + d.lp.url() + ": no data for 3s")) << r.all();
  EXPECT_TRUE(has(r.err, "The revision was uploaded and is building; watch it at " + d.lp.url())) << r.all();
}

TEST(ProgressFaults, RetryAfterOnTheFirstProgressRequestIsWaitedOut) {
  REQUIRE_PLATFORM();
  DeployBox d;
  d.pace(R"({"queueMs":100,"stepMs":40,"builtMs":100,"rolloutMs":200,"healthyAfterMs":0})");
  addFault(d.lp, std::string(R"({"kind": "answer", "status": 503, "headers": {"Retry-After": "1"},
                                 "body": "{\"error\": \"busy\"}", )") + kProgress + "}");
  auto r = d.deploy({"--yes", "--deployment", "main", "--no-wait-health"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_TRUE(has(r.out, "Deployment #1 is running.")) << r.all();
  EXPECT_EQ(d.seen("GET", "/cli/applications/shop/deployments/"), 2) << r.all();
}

}  // namespace
}  // namespace tess::e2e
