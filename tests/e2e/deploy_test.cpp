// tess deploy against tessary-local, end to end: the examples project copied into a
// sandbox, the real binary, the platform over a real socket checking every upload
// archive by archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "admin_api.h"
#include "deploy_box.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

// Three runs against one platform, in an order that matters: the first creates shop and queues
// revision #1, the second sends the same files and must find #1, and only then can --force make
// #2.
TEST(Deploy, FirstDeployCreatesUploadsAndQueuesThenIdenticalAndForced) {
  REQUIRE_PLATFORM();
  DeployBox d;
  auto first = d.deploy({"--yes", "--detach", "--deployment", "main"});
  ASSERT_EQ(first.exitCode, 0) << first.all() << d.lp.log();
  // The plan must open with exactly these three lines; the endpoint is the local platform's URL,
  // which differs from run to run, so the expected text is built around it.
  EXPECT_TRUE(first.out.starts_with("Application:  shop  (from directory)\nDeployment:   main\nEndpoint:     " +
                                    d.lp.url() + "\n"))
      << first.out;
  // Of the three services only web and worker get a build line below, so two build contexts are
  // counted.
  EXPECT_TRUE(has(first.out, "Compose:      shop \u2014 3 service(s), 2 build context(s)\n")) << first.out;
  // The columns line up across rows: "web" is padded to the width of "worker".
  EXPECT_TRUE(has(first.out, "  build web              web     sha256:")) << first.out;
  EXPECT_TRUE(has(first.out, "  build worker           worker  sha256:")) << first.out;
  EXPECT_TRUE(has(first.out, "Services:     db, web, worker\n")) << first.out;
  // tess first reports the application missing on this endpoint, and with --yes creates it without
  // asking.
  EXPECT_TRUE(has(first.out, "\nNo application \"shop\" on " + d.lp.url() + ".\n")) << first.out;
  EXPECT_TRUE(has(first.out, "Created shop \u2014 " + d.lp.url() + "/apps/shop\n")) << first.out;
  EXPECT_TRUE(has(first.out, "\nDeployment #1 queued \u2014 pending\nWatch it:     " + d.lp.url())) << first.out;
  // A first deploy with --yes prints nothing on standard error: no warning and no note.
  EXPECT_EQ(first.err, "");

  // Checked through the platform's API rather than tess's output: one deployment, named main, in
  // the organization "local".
  auto app = d.application("shop");
  ASSERT_EQ(app["deployments"].size(), 1u) << app.dump();
  EXPECT_EQ(app["deployments"][0]["name"], "main");
  EXPECT_EQ(app["organization"], "local");

  // The upload declared its length rather than streaming chunks.
  for (auto& r : platformRequests(d.lp)) {
    // Only the bundle uploads are checked; the look-up and the creation requests are skipped.
    if (r["target"] != "/applications/shop/bundle") continue;
    EXPECT_FALSE(r["headers"].contains("Transfer-Encoding"));
    // A missing Content-Length falls back to "0" and fails this check, so the header must be
    // present and above zero.
    EXPECT_GT(std::stoul(r["headers"].value("Content-Length", "0")), 0u);
  }

  // Same files and same deployment: revision #1 is found identical, so nothing is queued.
  auto same = d.deploy({"--yes", "--detach", "--deployment", "main"});
  EXPECT_EQ(same.exitCode, 0) << same.all();
  EXPECT_TRUE(has(same.out, "\nNothing new to deploy: revision #1 has the same files and is ")) << same.out;
  EXPECT_TRUE(has(same.out, "See it:       " + d.lp.url() + "/apps/shop/deployments/")) << same.out;
  EXPECT_FALSE(has(same.out, "queued"));

  // --force queues #2 anyway; one POST /cli/applications across all three runs shows that only the
  // first created the application.
  auto forced = d.deploy({"--yes", "--detach", "--deployment", "main", "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.all();
  EXPECT_TRUE(has(forced.out, "\nDeployment #2 queued \u2014 pending\n")) << forced.out;
  EXPECT_EQ(d.seen("POST", "/cli/applications"), 1);
}

// A deploy whose files match an earlier revision follows it while it is pending, and fails when
// that revision failed.
TEST(Deploy, IdenticalToAPendingRevisionFollowsItAndToAFailedOneFails) {
  REQUIRE_PLATFORM();
  DeployBox d;
  // Long enough in the queue that the second deploy still finds it pending, even on a
  // machine busy enough that packing and uploading take several seconds.
  d.pace(R"({"queueMs": 20000, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})");
  // --detach returns while #1 still waits out the 20-second queue.
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  // Without --detach, tess follows the matching revision #1 instead of making a new one;
  // --no-wait-health lets it end once #1 runs.
  auto followed = d.deploy({"--deployment", "main", "--no-wait-health"});
  EXPECT_EQ(followed.exitCode, 0) << followed.all();
  EXPECT_TRUE(has(followed.out, "Nothing new to deploy: revision #1 has the same files and is pending.")) << followed.out;
  EXPECT_TRUE(has(followed.out, "Deployment #1 is running.")) << followed.out;

  // No delays from here on, so the failing build below fails quickly.
  d.pace(R"({"queueMs": 0, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})");
  // RUN false makes the worker build fail, so revision #2 ends as failed.
  d.box.write("shop/worker/Dockerfile", "FROM python:3.12-slim\nRUN false\n");
  auto failed = d.deploy({"--deployment", "main", "--no-wait-health"});
  EXPECT_EQ(failed.exitCode, 1) << failed.all();
  // Unchanged files now match the failed #2: tess names the match and its state, and the
  // platform's refusal ends the run with exit 1 even with --detach.
  auto again = d.deploy({"--deployment", "main", "--detach"});
  EXPECT_EQ(again.exitCode, 1) << again.all();
  EXPECT_TRUE(has(again.out, "\nIt matches revision #2, which is failed.\nSee it:       ")) << again.out;
  EXPECT_TRUE(again.err.starts_with("tess: bundle upload failed: this upload is identical to revision #2")) << again.err;
}

TEST(Deploy, NewDeploymentNameIsAskedAboutAndNothingUploadedUnlessConfirmed) {
  REQUIRE_PLATFORM();
  DeployBox d;
  // main must exist first so that the prompt can list it as the deployment shop already has.
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  const std::string noAnswer =
      "tess: no answer available (stdin is empty or closed) \u2014 pass --deployment review-1 explicitly, or --yes to "
      "accept the detected name\n";
  // One run per case: what standard input holds, the exit code expected and the exact standard
  // error.
  struct Case {
    std::string input;
    int code;
    std::string err;
    bool closed = false;  // standard input closed (0<&-) rather than empty
  } cases[] = {
      {"n\n", 1, "tess: deployment \"review-1\" not confirmed: nothing uploaded\n"},
      {"", 1, noAnswer},
      {"", 1, noAnswer, true},
      {"y\n", 0, ""},
  };
  // The cases share one platform, so uploads are counted before and after each run, and the "y"
  // case comes last: after it review-1 exists and the question below would no longer be asked.
  for (auto& c : cases) {
    int before = d.seen("POST", "/applications/shop/bundle");
    auto o = d.deploy({"--detach", "--deployment", "review-1"},
                      {.input = c.input, .closeStdin = c.closed, .timeout = std::chrono::seconds(20)});
    EXPECT_EQ(o.exitCode, c.code) << c.input << o.all();
    EXPECT_EQ(o.err, c.err);
    // Every case shows why it asks before the answer is read, even when the answer is no or
    // missing.
    EXPECT_TRUE(has(o.out, "\n\"shop\" has no deployment called \"review-1\" yet (it has: main).\n")) << o.out;
    EXPECT_EQ(d.seen("POST", "/applications/shop/bundle") - before, c.code == 0 ? 1 : 0) << c.input;
  }
}

// With acme added beside local there is more than one organization, so tess cannot pick one for
// the new application on its own.
TEST(Deploy, ApplicationCreationNeedsOneOrganizationOrOrg) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/organizations", R"({"slug": "acme"})").status, 204);
  // No --org and nothing on standard input: the organization cannot be chosen, so the run fails
  // before any request that creates or uploads.
  auto ci = d.deploy({"--yes", "--detach"});
  EXPECT_EQ(ci.exitCode, 1) << ci.all();
  EXPECT_EQ(ci.err,
            "tess: no answer available (stdin is empty or closed) \u2014 create it first, or pass --org and --yes to "
            "create \"shop\" automatically\n");

  // --org names the organization but the confirmation is declined: neither the creation nor any
  // upload is sent.
  auto declined = d.deploy({"--detach", "--org", "acme"}, {.input = "no\n"});
  EXPECT_EQ(declined.exitCode, 1);
  EXPECT_EQ(declined.err, "tess: no application \"shop\": nothing uploaded\n");
  EXPECT_TRUE(has(declined.out, "Create application \"shop\" in \"acme\"?")) << declined.out;
  EXPECT_EQ(d.seen("POST", "/cli/applications"), 0);
  EXPECT_EQ(d.seen("POST", "/applications/"), 0);

  // "2" picks the second organization offered and the empty line answers the next prompt; the
  // look-up with ?org=acme then shows the choice landed in acme.
  auto chosen = d.deploy({"--detach"}, {.input = "2\n\n"});
  EXPECT_EQ(chosen.exitCode, 0) << chosen.all();
  EXPECT_TRUE(has(chosen.out, "Created shop")) << chosen.out;
  EXPECT_EQ(platformRequest(d.lp, "GET", "/cli/applications/shop?org=acme").status, 200);
}

// The application already exists, but a fault makes the look-up answer 404 with an error body, so
// tess goes on to create it and finds it there.
TEST(Deploy, AnApplicationAnotherDeployCreatedMeanwhileIsUsed) {
  REQUIRE_PLATFORM();
  DeployBox d;
  // Another job creates it between this deploy's look-up and its own creation.
  ASSERT_EQ(platformRequest(d.lp, "POST", "/cli/applications", R"({"slug": "shop", "organization": "local"})").status,
            201);
  // Adding a fault answers 204; this one fakes a not-found answer with a JSON error body.
  ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/faults",
                            R"({"kind": "answer", "method": "GET", "path": "/cli/applications/shop", "status": 404,
                                "body": "{\"error\": \"application \\\"shop\\\" not found\"}"})")
                .status,
            204);
  // The run still succeeds: tess says the application was made meanwhile and deploys into it.
  auto o = d.deploy({"--yes", "--detach", "--deployment", "main"});
  EXPECT_EQ(o.exitCode, 0) << o.all();
  EXPECT_TRUE(has(o.out, "\nshop was created in local by another deploy meanwhile \u2014 going on with it\n")) << o.out;
  EXPECT_TRUE(has(o.out, "\nDeployment #1 queued")) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(d.application("shop")["deployments"][0]["name"], "main");
}

// The same 404 on the look-up, but without a body, reads as a platform lacking the /cli API: tess
// notes it and skips the pre-upload checks, the access gate among them, so no PATCH is sent though
// .tess.yml asks for a token gate.
TEST(Deploy, PlatformWithoutTheCliAPIIsToleratedWithANote) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  d.writeProject("protection:\n  mode: token\n");
  // A changed file makes the upload new, so it becomes revision #2 rather than a match of #1.
  d.box.write("shop/web/extra.txt", "changed\n");
  ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/faults",
                            R"({"kind": "answer", "method": "GET", "path": "/cli/applications/shop", "status": 404})")
                .status,
            204);
  auto o = d.deploy({"--detach", "--deployment", "main"});
  EXPECT_EQ(o.exitCode, 0) << o.all();
  EXPECT_EQ(o.err, "note: " + d.lp.url() +
                       " has no /cli API \u2014 skipping the pre-upload checks (upgrade the platform to be asked about "
                       "new applications and deployments)\n");
  EXPECT_FALSE(has(o.out, "Access gate"));
  EXPECT_TRUE(has(o.out, "Deployment #2 queued")) << o.out;
  EXPECT_EQ(d.seen("PATCH", "/cli/applications/"), 0);
}

TEST(Deploy, DryRunWithoutTokenSendsNothingAndWithOneShowsAdoption) {
  REQUIRE_PLATFORM();
  DeployBox d;
  // The token stays erased for the runs below until it is set again further down.
  d.box.env.erase("TESS_TOKEN");
  auto dry = d.deploy({"--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.all();
  // Outside a repository no branch names the deployment: the plan says who does.
  EXPECT_TRUE(dry.out.starts_with("Application:  shop  (from directory)\nDeployment:   the platform's default  (no "
                                  "branch here: --deployment names one)\nEndpoint:     "))
      << dry.out;
  // The plan ends with the compose keys dropped because the platform does not act on them, then
  // the dry-run line.
  EXPECT_TRUE(dry.out.ends_with("Services:     db, web, worker\n"
                                "Dropped:      2 keys the platform does not act on\n"
                                "  service \"web\": key \"depends_on\"\n"
                                "  service \"worker\": key \"depends_on\"\n"
                                "\ndry-run: packaged but not uploaded\n"))
      << dry.out;
  // A dry run without a token makes no request at all, not even the look-up.
  EXPECT_EQ(platformRequests(d.lp).size(), 0u);

  // A real run in CI without a token cannot ask for one.
  auto noToken = d.deploy({"--yes"});
  // With --yes and nothing on standard input, no token can be asked for, so the run fails without
  // contacting the platform.
  EXPECT_EQ(noToken.exitCode, 1);
  EXPECT_TRUE(has(noToken.out, "\nNo API token configured for " + d.lp.url() + "\n\n")) << noToken.out;
  EXPECT_TRUE(noToken.err.starts_with("tess: no API token: run `tess login`, pass --token, set $TESS_TOKEN, or put "
                                      "`token:` in .tess.yml: "))
      << noToken.err;
  EXPECT_EQ(platformRequests(d.lp).size(), 0u);
  // A pasted token the platform rejects is not stored, and nothing is uploaded.
  auto wrong = d.deploy({"--yes"}, {.input = "wrong-token\n"});
  // A pasted token is checked with the platform before being saved; on rejection no credentials
  // file is written and no bundle is sent.
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_TRUE(wrong.err.ends_with("tess: " + d.lp.url() + " rejected the pasted token: nothing was saved\ncopy the "
                                  "whole token from " + d.lp.url() + "/settings/api-tokens and try again\n"))
      << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(d.box.home / ".config" / "tess" / "credentials.json"));
  EXPECT_EQ(d.seen("POST", "/applications/shop/bundle"), 0);

  d.box.env["TESS_TOKEN"] = d.lp.token();
  // A real deploy creates shop, so the next dry run has an application whose adoption setting it
  // can report.
  ASSERT_EQ(d.deploy({"--yes", "--detach"}).exitCode, 0);
  // dry-run: true in .tess.yml turns a deploy with no flags into a dry run.
  d.writeProject("dry-run: true\n");
  auto adoption = d.deploy({});
  EXPECT_EQ(adoption.exitCode, 0) << adoption.all();
  EXPECT_TRUE(has(adoption.out,
                  "Adoption:     off \u2014 service \"db\" looks like postgres, which the platform could replace. The "
                  "application owner can turn adoption on in the web console\n\ndry-run: packaged but not uploaded\n"))
      << adoption.out;
  // --dry-run=false overrides the project file.
  auto real = d.deploy({"--dry-run=false", "--detach"});
  EXPECT_EQ(real.exitCode, 0) << real.all();
  // The files have not changed since the last real deploy, so the overriding run finds nothing
  // new.
  EXPECT_TRUE(has(real.out, "Nothing new to deploy")) << real.out;
}

// The adoption preview never answers: the dry run gives up on it after 10 seconds and still
// finishes, well inside the 45-second limit of the run.
TEST(Deploy, DryRunSkipsAnAdoptionPreviewThatDoesNotCome) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/faults",
                            R"({"kind": "hang", "method": "POST", "path": "/cli/applications/shop/adoption-preview"})")
                .status,
            204);
  auto o = d.deploy({"--dry-run"}, {.timeout = std::chrono::seconds(45)});
  EXPECT_EQ(o.exitCode, 0) << o.all();
  EXPECT_TRUE(has(o.out, "Services:     db, web, worker\n")) << o.out;
  EXPECT_TRUE(has(o.out, "Adoption:     preview skipped \u2014 " + d.lp.url() +
                             " did not answer within 10s\n\ndry-run: packaged but not uploaded\n"))
      << o.out;
  EXPECT_EQ(d.seen("POST", "/applications/"), 0);
}

TEST(Deploy, AccessGateFollowsTheProjectFile) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  // Counts PATCH requests to the protection of deployment main.
  auto patches = [&] { return d.seen("PATCH", "/cli/applications/shop/deployments/main/protection"); };

  // A token gate is sent once and its new token, with the tgt_ prefix, is printed a single time.
  d.writeProject("protection:\n  mode: token\n");
  auto minted = d.deploy({"--detach", "--deployment", "main"});
  EXPECT_EQ(minted.exitCode, 0) << minted.all();
  EXPECT_TRUE(has(minted.out, "Access gate for main: token (updated)\n"
                              "New access-gate token (shown once \u2014 this will not be shown again):\n  tgt_"))
      << minted.out;
  EXPECT_EQ(patches(), 1);

  // Sets the application's own protection to token; the deployment is already token, so the next
  // deploy changes nothing and sends no PATCH.
  ASSERT_EQ(platformRequest(d.lp, "PATCH", "/_admin/applications/local/shop", R"({"protection": {"mode": "token"}})")
                .status,
            204);
  auto unchanged = d.deploy({"--detach", "--deployment", "main"});
  EXPECT_TRUE(has(unchanged.out, "Access gate for main: token (unchanged)\n")) << unchanged.out;
  EXPECT_EQ(patches(), 1);

  struct Case {
    std::string project;
    int code;
    std::string want;
  } cases[] = {
      {"protection:\n  mode: basic_auth\n  username: ann\n  password: pw\n", 0, "Access gate for main: basic_auth (updated)\n"},
      {"protection:\n  mode: basic_auth\n  username: ann\n  password: pw\n", 0, "Access gate for main: basic_auth (updated)\n"},
      {"protection:\n  mode: inherit\n", 0, "Access gate for main: reverted to application default (token)\n"},
      {"protection:\n  mode: Token\n", 1,
       "tess: protection.mode \"Token\" in .tess.yml is not one of: none, basic_auth, token, tessary_auth, inherit\n"},
  };
  // Each successful case adds one PATCH, the repeated basic_auth one too, since both expect
  // "updated"; inherit falls back to the application's token set above, and "Token" fails because
  // the mode is matched case by case.
  int sent = patches();
  for (auto& c : cases) {
    d.writeProject(c.project);
    auto o = d.deploy({"--detach", "--deployment", "main"});
    EXPECT_EQ(o.exitCode, c.code) << c.project << o.all();
    EXPECT_TRUE(has(o.all(), c.want)) << c.project << o.all();
    // None of these cases mints a new token, not even inherit, which reverts to a token gate.
    EXPECT_FALSE(has(o.out, "New access-gate token")) << o.out;
    if (c.code == 0) ++sent;
    EXPECT_EQ(patches(), sent) << c.project;
  }

  // The deployment's own gate decides, not the application's default: with the
  // application on token and the deployment public, a declared token gate is sent.
  d.writeProject("protection:\n  mode: none\n");
  // The deployment is set public while the application stays on token.
  ASSERT_EQ(d.deploy({"--detach", "--deployment", "main"}).exitCode, 0);
  EXPECT_EQ(d.application("shop")["deployments"][0]["protection"]["mode"], "none");
  d.writeProject("protection:\n  mode: token\n");
  auto gated = d.deploy({"--detach", "--deployment", "main"});
  EXPECT_TRUE(has(gated.out, "Access gate for main: token (updated)\n")) << gated.out;
  // Two PATCHes since the count was last taken: one for none, one for token.
  EXPECT_EQ(patches(), sent + 2);
  EXPECT_EQ(d.application("shop")["deployments"][0]["protection"]["mode"], "token");

  // Without a deployment name there is no gate to set.
  d.writeProject("protection:\n  mode: none\n");
  // No --deployment, and the copy is not in a repository with a branch, so there is no deployment
  // whose gate could be set.
  auto nameless = d.deploy({"--detach"});
  EXPECT_EQ(nameless.exitCode, 1);
  EXPECT_EQ(nameless.err,
            "tess: protection: needs a deployment name \u2014 pass --deployment, set `deployment:` in .tess.yml, or run "
            "on a branch\n");
}

// A reset while the bundle is sent fails the deploy, and no revision is made.
TEST(Deploy, ConnectionLostDuringTheUploadIsReportedOnce) {
  REQUIRE_PLATFORM();
  DeployBox d;
  ASSERT_EQ(d.deploy({"--yes", "--detach", "--deployment", "main"}).exitCode, 0);
  d.box.write("shop/web/extra.txt", "changed\n");
  ASSERT_EQ(platformRequest(d.lp, "POST", "/_admin/faults",
                            R"({"kind": "reset", "method": "POST", "path": "/applications/shop/bundle"})")
                .status,
            204);
  auto o = d.deploy({"--detach", "--deployment", "main"});
  EXPECT_EQ(o.exitCode, 1) << o.all();
  EXPECT_TRUE(o.err.starts_with("tess: ")) << o.err;
  // The cause, then what the platform said of the upload when asked.
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 2) << o.err;
  EXPECT_TRUE(has(o.err, "\nThe platform had not taken the upload when last asked (")) << o.err;
  // Nothing claims an upload that the platform never took, and the newest revision stays #1.
  EXPECT_FALSE(has(o.out, "Uploaded")) << o.out;
  EXPECT_EQ(d.application("shop")["deployments"][0]["sequence"], 1);
}

// Each case must fail with exit 1 and print nothing on standard output, before any request reaches
// the platform.
TEST(Deploy, FlagAndProjectProblemsFailBeforeAnythingIsPacked) {
  REQUIRE_PLATFORM();
  DeployBox d;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--profile", "x", "--service", "web"},
       "tess: --profile and --service cannot be used together: use --profile to pick a group the compose file "
       "defines, or --service to name services one by one\n"},
      {{"--watch-root", "web=/app", "--detach"}, "tess: --watch-root only means something with --watch\n"},
      {{"--watch", "--detach", "--dry-run"}, "tess: --watch needs the deploy to finish first: drop --detach\n"},
      {{"--on-interrupt", "maybe"}, ""},
  };
  for (auto& c : cases) {
    auto o = d.deploy(c.args);
    EXPECT_EQ(o.exitCode, 1) << o.all();
    EXPECT_EQ(o.out, "") << o.out;
    // The --on-interrupt case has no message pinned, only the exit code and the empty output.
    if (!c.err.empty()) {
      EXPECT_EQ(o.err, c.err);
    }
  }
  // No case contacted the platform at all.
  EXPECT_EQ(platformRequests(d.lp).size(), 0u);
}

}  // namespace
}  // namespace tess::e2e

namespace tess::e2e {
namespace {

// --json: whatever the outcome, standard output is one JSON object with the fields
// the help documents, and the progress a person reads is on standard error.
TEST(Deploy, JSONPrintsOneObjectForEveryOutcome) {
  REQUIRE_PLATFORM();
  DeployBox d;
  // Short delays let the followed deploy reach running and pass its healthchecks quickly.
  d.pace(R"({"queueMs":50,"stepMs":10,"builtMs":50,"rolloutMs":50,"healthyAfterMs":0})");
  // Parsing with exceptions off: output that is not JSON gives a discarded value, which fails the
  // object check instead of throwing.
  auto parse = [](const Outcome& o) {
    auto doc = nlohmann::json::parse(o.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << o.all();
    return doc;
  };
  auto ran = d.deploy({"--yes", "--deployment", "main", "--json"});
  ASSERT_EQ(ran.exitCode, 0) << ran.all() << d.lp.log();
  auto doc = parse(ran);
  EXPECT_EQ(doc["application"], "shop");
  EXPECT_EQ(doc["deployment"], "main");
  EXPECT_EQ(doc["revision"]["sequence"], 1);
  EXPECT_FALSE(doc["revision"]["id"].get<std::string>().empty());
  EXPECT_EQ(doc["status"], "running");
  EXPECT_TRUE(doc["url"].get<std::string>().starts_with(d.lp.url() + "/apps/shop/deployments/")) << doc;
  ASSERT_TRUE(doc["endpoints"].is_array() && !doc["endpoints"].empty()) << doc;
  EXPECT_EQ(doc["endpoints"][0]["service"], "web");
  EXPECT_TRUE(doc["endpoints"][0].contains("url") && doc["endpoints"][0].contains("targetPort")) << doc;
  EXPECT_EQ(doc["exitCode"], 0);
  EXPECT_EQ(doc["exit"], "running");
  EXPECT_FALSE(doc.contains("error"));
  // The lines a person reads, plan and progress, go to standard error, so standard output holds
  // only the object.
  EXPECT_TRUE(has(ran.err, "Application:  shop") && has(ran.err, "healthchecks passed")) << ran.err;

  // A build that fails: still one object, with the failure and exit 1.
  d.box.write("shop/web/Dockerfile", "FROM alpine\nRUN false\n");
  // A web build that fails still gives one object, for revision #2, with a non-empty error.
  auto failed = d.deploy({"--yes", "--deployment", "main", "--json"});
  EXPECT_EQ(failed.exitCode, 1) << failed.all();
  doc = parse(failed);
  EXPECT_EQ(doc["revision"]["sequence"], 2);
  EXPECT_EQ(doc["status"], "failed");
  EXPECT_EQ(doc["exitCode"], 1);
  EXPECT_EQ(doc["exit"], "failed");
  EXPECT_FALSE(doc["error"].get<std::string>().empty());
  // The error is also written on standard error, prefixed "tess: ".
  EXPECT_TRUE(has(failed.err, "\ntess: ")) << failed.err;

  // Refused before anything is uploaded: no revision, the refusal as the error.
  auto refused = d.deploy({"--yes", "--deployment", "main", "--json", "--profile", "a", "--service", "web"});
  // Refused by the flag check before any upload: the revision id is an empty string and the exit
  // is failed.
  EXPECT_NE(refused.exitCode, 0);
  doc = parse(refused);
  EXPECT_EQ(doc["revision"]["id"], "");
  EXPECT_EQ(doc["exit"], "failed");
}

}  // namespace
}  // namespace tess::e2e
