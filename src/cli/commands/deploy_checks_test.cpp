// The deploy command's decisions that need no platform: which refusals count as an
// identical revision, what the adoption preview says, and which --watch flag
// combinations are refused.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands/deploy_cmd.h"
#include "cli/follow/preflight.h"
#include "cli/follow/watch_flags.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {
namespace {

// Wraps an APIError carrying a conflicting revision (id "rev_1", sequence 4, the given status
// word). The wrap checks that identicalRevision and withCollision still find the APIError under an
// outer message.
base::Error conflict(int status, const std::string& revisionStatus) {
  client::APIError e;
  e.status = status;
  e.message = "identical";
  e.conflicting = client::ConflictingRevision{"rev_1", 4, client::DeploymentStatus{revisionStatus}, "https://x/r/1"};
  return base::wrap(e.asError(), "bundle upload failed");
}

TEST(IdenticalRevision, CountsOnlyLiveRevisionsOfA409) {
  // Each of the five live statuses yields a Deployment whose id, sequence, status and URL are
  // copied from the conflict.
  for (std::string s : {"pending", "building", "built", "deploying", "running"}) {
    auto d = identicalRevision(conflict(409, s));
    ASSERT_TRUE(d) << s;
    EXPECT_EQ(d->id, "rev_1");
    EXPECT_EQ(d->sequence, 4);
    EXPECT_EQ(d->status, s);
    EXPECT_EQ(d->url, "https://x/r/1");
  }
  // Terminal statuses and an unknown word all give nullopt, so matching a failed revision is not
  // read as nothing new to deploy.
  for (std::string s : {"failed", "cancelled", "rolled_back", "mystery"}) EXPECT_FALSE(identicalRevision(conflict(409, s))) << s;
  // A live conflict under status 400 is still rejected: only 409 counts.
  EXPECT_FALSE(identicalRevision(conflict(400, "running")));
  // A 409 with no conflicting revision gives nullopt, since there is nothing to copy.
  client::APIError bare;
  bare.status = 409;
  EXPECT_FALSE(identicalRevision(bare.asError()));
}

TEST(WithCollision, NamesTheRevisionAndReturnsTheErrorUnchanged) {
  std::ostringstream out;
  // A failed revision is not identical, so this error reaches withCollision, which names the
  // revision it matched.
  auto err = conflict(409, "failed");
  auto back = withCollision(out, {}, err);
  // withCollision hands back the same error it was given; printing is its only effect.
  EXPECT_TRUE(back.sameAs(err));
  // With a default display, the expected text has the bare URL after "See it:".
  EXPECT_EQ(out.str(), "\nIt matches revision #4, which is failed.\nSee it:       https://x/r/1\n");

  std::ostringstream quiet;
  // An error with no APIError inside prints nothing at all.
  withCollision(quiet, {}, base::Error("network down"));
  EXPECT_EQ(quiet.str(), "");
}

TEST(FollowOptions, DeployFlagsBecomeWhatTheFollowIsAsked) {
  // No flags: build output, no browser, a superseded revision exits 0, the health wait.
  auto plain = followOptions(DeployOptions{}, "terminate");
  EXPECT_TRUE(plain.logs);
  EXPECT_FALSE(plain.browser);
  EXPECT_EQ(plain.onInterrupt, "terminate");
  EXPECT_FALSE(plain.strictSuperseded);
  EXPECT_TRUE(plain.waitHealth);

  auto all = followOptions(
      DeployOptions{.noBuildLogs = true, .strictSuperseded = true, .noWaitHealth = true, .browser = true}, "detach");
  EXPECT_FALSE(all.logs);
  EXPECT_TRUE(all.browser);
  EXPECT_EQ(all.onInterrupt, "detach");
  EXPECT_TRUE(all.strictSuperseded);
  EXPECT_FALSE(all.waitHealth);

  // What `tess start` asks, for comparison: a superseded revision fails, no health wait.
  FollowOptions start;
  EXPECT_TRUE(start.strictSuperseded);
  EXPECT_FALSE(start.waitHealth);
  EXPECT_TRUE(start.onInterrupt.empty());
}

TEST(AdoptionLines, FollowTheSettingAndSkipWhatCannotBeAdopted) {
  client::AdoptionPreview p;
  // The third field says whether a service can be adopted. "cache" is false with a reason, so no
  // expected line names it.
  p.replaceable = {{"db", "postgres", true, std::nullopt}, {"cache", "redis", false, "built from a Dockerfile"}};
  p.collisions = {"store"};

  // With adoption off, each adoptable service gets an Adoption line, and each collision gets a
  // Warning about a likely 409.
  p.adoption = "off";
  EXPECT_EQ(adoptionLines(p),
            (std::vector<std::string>{
                "Adoption:     off \u2014 service \"db\" looks like postgres, which the platform could replace. The "
                "application owner can turn adoption on in the web console",
                "Warning:      service \"store\" has the name of a managed binding, and adoption is off. The deploy is "
                "likely to fail with a 409 (the service already exists)"}));
  // With auto, only the replacement is reported; the collision warning is gone.
  p.adoption = "auto";
  EXPECT_EQ(adoptionLines(p), (std::vector<std::string>{
                                  "Adoption:     on \u2014 the platform will replace service \"db\" with a managed postgres"}));
  p.adoption = "manual";
  EXPECT_TRUE(adoptionLines(p).empty());
  EXPECT_TRUE(adoptionLines(std::nullopt).empty());
}

// Order matters. The first case has --detach set, yet the --watch-root error wins. The third has
// --dry-run set, yet --detach is named. A root must be service=/absolute dir other than "/", and
// "/app/" is accepted.
TEST(WatchFlags, RefuseCombinationsInOrder) {
  struct Case {
    bool watch, detach, dryRun;
    std::string deployment;
    std::vector<std::string> roots;
    std::string err;  // empty: accepted
  } cases[] = {
      {false, true, false, "main", {"web=/app"}, "--watch-root only means something with --watch"},
      {false, false, false, "", {}, ""},
      {true, true, true, "main", {}, "--watch needs the deploy to finish first: drop --detach"},
      {true, false, true, "main", {}, "--watch needs a real deploy: drop --dry-run"},
      {true, false, false, "", {}, "--watch needs a deployment name: pass --deployment <name>"},
      {true, false, false, "main", {"web=/app/", "api=/srv"}, ""},
      {true, false, false, "main", {"web"}, "--watch-root \"web\": write it as service=/absolute/dir"},
      {true, false, false, "main", {"=/app"}, "--watch-root \"=/app\": write it as service=/absolute/dir"},
      {true, false, false, "main", {"web=app"}, "--watch-root \"web=app\": write it as service=/absolute/dir"},
      {true, false, false, "main", {"web=/"}, "--watch-root \"web=/\": write it as service=/absolute/dir"},
  };
  for (auto& c : cases) {
    auto r = checkWatchFlags(c.watch, c.detach, c.dryRun, c.deployment, c.roots);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << r.error().text();
    } else {
      // ASSERT ends the test on an unexpected success, before r.error() would be read.
      ASSERT_FALSE(r) << c.err;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

}  // namespace
}  // namespace tess::cli
