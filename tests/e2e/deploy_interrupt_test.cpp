// Signals while tess deploy uploads and follows, against tessary-local: what the
// user is told matches what the platform did.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool outHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void addFault(const LocalPlatform& lp, const std::string& json) {
  ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", json).status, 204) << json;
}

// Creates `flag` once the deployment's newest revision has sequence `seq`.
std::thread flagWhenRevision(const DeployBox& d, int64_t seq, fs::path flag) {
  return std::thread([&d, seq, flag] {
    for (int i = 0; i < 1200; ++i) {
      auto app = d.application("shop");
      if (app["deployments"].is_array() && !app["deployments"].empty() &&
          app["deployments"][0].value("sequence", int64_t{0}) == seq) {
        std::ofstream(flag) << "";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
}

TEST(DeployInterrupt, SignalDuringTheUploadSaysWhetherThePlatformTookIt) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);

  // The platform stops reading mid-body: the cancel comes first, the connection is
  // reset, and no revision is made.
  d.box.write("shop/web/extra.txt", "one\n");
  addFault(d.lp, R"({"kind": "stallUpload", "method": "POST", "path": "/applications/shop/bundle",
                     "afterBytes": 1000, "delayMs": 30000})");
  auto early = d.deploy({"--detach", "--deployment", "main"}, {.signal = SIGINT, .signalWhenOut = "Uploading"});
  EXPECT_EQ(early.exitCode, 1) << early.all();
  EXPECT_TRUE(outHas(early.out, "\nCancelled before the platform took the upload.\n")) << early.out;
  EXPECT_EQ(early.err, "tess: interrupted\n");
  EXPECT_EQ(d.application("shop")["deployments"][0]["sequence"], 1);

  // The platform has the whole body and made the revision, but its answer is late:
  // the cancel must not read as "nothing deployed".
  ASSERT_EQ(platformRequest(d.lp, "DELETE", "/_admin/faults").status, 204);
  d.box.write("shop/web/extra.txt", "two\n");
  addFault(d.lp, R"({"kind": "holdAnswer", "method": "POST", "path": "/applications/shop/bundle",
                     "delayMs": 30000})");
  fs::path taken = d.box.work / "taken";
  std::thread watcher = flagWhenRevision(d, 2, taken);
  auto late = d.deploy({"--detach", "--deployment", "main"}, {.signal = SIGTERM, .signalWhenFile = taken});
  watcher.join();
  EXPECT_EQ(late.exitCode, 143) << late.all();
  EXPECT_TRUE(outHas(late.out, "\nThe platform took the upload before the cancel: revision #2 is queued \u2014 watch "
                               "it at " +
                                   d.lp.url() + "/apps/shop/deployments/"))
      << late.out;
  EXPECT_EQ(late.err, "tess: terminated\n");
}

}  // namespace
}  // namespace tess::e2e
