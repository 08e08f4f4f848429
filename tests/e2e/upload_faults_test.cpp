// Faults after the whole upload body has gone out, against tessary-local: the revision
// may exist though its answer was lost, and tess says only what the platform shows.
#include <gtest/gtest.h>

#include <string>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

TEST(UploadFaults, AfterTheBodyTessSaysWhatThePlatformShows) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);

  // A JSON fragment spliced into each fault object, so the fault matches only the POST that
  // uploads the shop bundle.
  const std::string bundle = R"("method": "POST", "path": "/applications/shop/bundle")";
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    bool follow;
    int exitCode;
    std::string says;
    int64_t newest;  // the deployment's newest revision afterwards
  };
  const std::string created = "\nThe platform's answer was lost, but revision #";
  // Case texts are built as created + sequence + watch, e.g. "...revision #2 was created — watch
  // it at <url>/apps/shop/deployments/" for the first case.
  const std::string watch = " was created \u2014 watch it at " + d.lp.url() + "/apps/shop/deployments/";
  const std::vector<Case> cases = {
      {"reset at the answer's first byte, then followed",
       {R"({"kind": "cutStream", "afterBytes": 0, )" + bundle + "}"}, true, 0, created + "2" + watch, 2},
      {"truncated answer", {R"({"kind": "truncate", "afterBytes": 10, )" + bundle + "}"}, false, 0,
       created + "3" + watch, 3},
      {"reset before the platform acted",
       {R"({"kind": "reset", )" + bundle + "}"}, false, 1,
       "\nThe platform had not taken the upload when last asked (", 3},
      {"reset, and a lookup that cannot tell",
       {R"({"kind": "reset", )" + bundle + "}",
        R"({"kind": "answer", "method": "GET", "path": "/cli/applications/shop/uploads/*", "status": 404, "times": 10})"},
       false, 1, "\nThe whole upload was sent, so the revision may have been created: look at " + d.lp.url() + "/apps/shop",
       3},
  };
  // Gives extra.txt new content in each case (1, 2, ...), so every deploy sends a changed context.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's faults before this case's are added.
    ASSERT_EQ(platformRequest(d.lp, "DELETE", "/_admin/faults").status, 204);
    d.box.write("shop/web/extra.txt", std::to_string(++n) + "\n");
    for (const auto& f : c.faults) addFault(d.lp, f);
    std::vector<std::string> args{"--deployment", "main"};
    // Only the first case follows the deploy; the rest run detached.
    if (!c.follow) args.push_back("--detach");
    auto r = d.deploy(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.all();
    EXPECT_TRUE(has(r.all(), c.says)) << r.all();
    // Whatever the outcome, since the upload may already have made a revision.
    EXPECT_FALSE(has(r.all(), "try again")) << r.all();
    // deployments[0] is read as the newest; the two reset cases expect 3, the count the truncated
    // case left.
    EXPECT_EQ(d.application("shop")["deployments"][0]["sequence"], c.newest);
  }
}

}  // namespace
}  // namespace tess::e2e
