// Signals while tess deploy uploads and follows, against tessary-local: what the
// user is told matches what the platform did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool outHas(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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

TEST(DeployInterrupt, SignalWhileCheckingTheApplicationSaysNothingWasUploaded) {
  REQUIRE_PLATFORM();
  DeployBox d;
  addFault(d.lp, R"({"kind": "hang", "method": "GET", "path": "/cli/applications/shop"})");
  auto r = d.deploy({"--yes", "--deployment", "main"}, {.signal = SIGINT, .signalWhenOut = "Checking shop"});
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_EQ(r.err, "tess: cancelled while checking shop on " + d.lp.url() + "; nothing was uploaded\n") << r.all();
  EXPECT_EQ(d.seen("POST", "/applications/shop/bundle"), 0);
}

// Waits until the platform has answered `n` bundle uploads: their statuses, in order.
std::vector<std::string> bundleAnswers(const LocalPlatform& lp, size_t n) {
  std::vector<std::string> statuses;
  for (int i = 0; i < 600 && statuses.size() < n; ++i) {
    statuses.clear();
    std::string log = lp.log();
    const std::string line = "\nPOST /applications/shop/bundle ";
    // The log may be read while a line is half written: a status counts once whole.
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
      std::string status = log.substr(at + line.size(), 3);
      if (status.size() == 3 && std::all_of(status.begin(), status.end(), ::isdigit)) statuses.push_back(status);
    }
    if (statuses.size() < n) std::this_thread::sleep_for(50ms);
  }
  return statuses;
}

// Creates `flag` once the platform holds a whole bundle upload unread.
std::thread flagWhenBodyHeld(const LocalPlatform& lp, fs::path flag) {
  return std::thread([&lp, flag] {
    for (int i = 0; i < 1200; ++i) {
      if (lp.log().find("stalled POST /applications/shop/bundle after") != std::string::npos &&
          lp.log().find(" (all)\n") != std::string::npos) {
        std::ofstream(flag) << "";
        return;
      }
      std::this_thread::sleep_for(25ms);
    }
  });
}

// The whole body is in the platform's socket when the signal comes, and the platform
// acts on it only later: a reset cannot take it back, so only cancelling the upload by
// its key keeps the revision from being made.
TEST(DeployInterrupt, CancelledUploadIsRefusedWhenItsBodyArrivesLate) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);

  d.box.write("shop/web/extra.txt", "late\n");
  addFault(d.lp, R"({"kind": "stallUpload", "method": "POST", "path": "/applications/shop/bundle",
                     "afterBytes": 1000000000, "delayMs": 2000})");
  fs::path held = d.box.work / "held";
  std::thread watcher = flagWhenBodyHeld(d.lp, held);
  auto r = d.deploy({"--detach", "--deployment", "main"}, {.signal = SIGINT, .signalWhenFile = held});
  watcher.join();
  EXPECT_EQ(r.exitCode, 1) << r.all();
  EXPECT_TRUE(outHas(r.out, "\nCancelled before the platform took the upload.\n")) << r.out;
  auto answers = bundleAnswers(d.lp, 2);
  ASSERT_EQ(answers.size(), 2u) << d.lp.log();
  EXPECT_EQ(answers[1], "409");
  EXPECT_EQ(d.application("shop")["deployments"][0]["sequence"], 1);
}

// A platform without the cancel (a bare 404) is asked again for a few seconds, and
// tess says only what the last answer showed.
TEST(DeployInterrupt, PlatformWithoutTheCancelIsAskedAgain) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  const std::string noCancel = R"({"kind": "answer", "method": "DELETE", "path": "/cli/applications/shop/uploads/*",
                                   "status": 404})";

  // The body arrives and becomes a revision while tess asks.
  d.box.write("shop/web/extra.txt", "arrives\n");
  addFault(d.lp, noCancel);
  addFault(d.lp, R"({"kind": "stallUpload", "method": "POST", "path": "/applications/shop/bundle",
                     "afterBytes": 1000000000, "delayMs": 2000})");
  fs::path held = d.box.work / "held";
  std::thread watcher = flagWhenBodyHeld(d.lp, held);
  auto arrived = d.deploy({"--detach", "--deployment", "main"}, {.signal = SIGINT, .signalWhenFile = held});
  watcher.join();
  EXPECT_EQ(arrived.exitCode, 1) << arrived.all();
  EXPECT_TRUE(outHas(arrived.out, "\nThe platform took the upload before the cancel: revision #2 is queued"))
      << arrived.out;

  // The body never arrives: the last answer and its time, and where a late one shows.
  ASSERT_EQ(platformRequest(d.lp, "DELETE", "/_admin/faults").status, 204);
  d.box.write("shop/web/extra.txt", "never\n");
  addFault(d.lp, noCancel);
  addFault(d.lp, R"({"kind": "stallUpload", "method": "POST", "path": "/applications/shop/bundle",
                     "afterBytes": 1000, "delayMs": 30000})");
  auto never = d.deploy({"--detach", "--deployment", "main"}, {.signal = SIGINT, .signalWhenOut = "Uploading"});
  EXPECT_EQ(never.exitCode, 1) << never.all();
  EXPECT_TRUE(outHas(never.out, "\nCancelled. The platform had not taken the upload when last asked (")) << never.out;
  EXPECT_TRUE(outHas(never.out, "); if it arrives, it will show at " + d.lp.url() + "/apps/shop")) << never.out;
  EXPECT_FALSE(outHas(never.out, "Cancelled before")) << never.out;
  EXPECT_EQ(d.application("shop")["deployments"][0]["sequence"], 2);
}

}  // namespace
}  // namespace tess::e2e
