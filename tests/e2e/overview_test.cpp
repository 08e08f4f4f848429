// The organization overview and deployment control with the real binary against
// tessary-local: the applications tree, balance and limits, stop and start, resize.
#include <gtest/gtest.h>

#include <filesystem>

#include "admin_api.h"
#include "harness.h"
#include "on_terminal.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

// A project directory "shop" and, when asked, its deployment main deployed and running.
struct ShopBox {
  // The box runs each command, lp is the local platform it talks to, and dir is the project folder
  // used as the default working directory.
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;

  // Copies the examples tree into the sandbox as "shop", sets TESS_TOKEN so commands authenticate,
  // and zeroes the simulated build and rollout times so a deploy finishes at once. Passing false
  // skips the deploy for tests that need only organization data.
  explicit ShopBox(bool deployed = true) {
    dir = box.work / "shop";
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    box.env["TESS_TOKEN"] = lp.token();
    EXPECT_EQ(platformRequest(lp, "PUT", "/_admin/simulation",
                              R"({"queueMs": 0, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})")
                  .status,
              200);
    if (deployed) {
      // --yes answers the confirmation ahead of time, and --no-wait-health returns without waiting
      // for the service to become healthy.
      auto d = tess({"deploy", "--yes", "--deployment", "main", "--no-wait-health"});
      EXPECT_EQ(d.exitCode, 0) << d.all() << lp.log();
    }
  }

  Outcome tess(std::vector<std::string> args, RunOptions opts = {}) {
    // The endpoint goes right after the first argument, the subcommand, so args must not be empty;
    // "apps" becomes "apps --endpoint <url>".
    args.insert(args.begin() + 1, {"--endpoint", lp.url()});
    if (opts.cwd.empty()) opts.cwd = dir;
    return box.tess(std::move(args), opts);
  }

  // Any 2xx counts as success; otherwise the test stops here, showing the path, status and body.
  void admin(const std::string& method, const std::string& path, const std::string& body) {
    auto a = platformRequest(lp, method, path, body);
    ASSERT_TRUE(a.status >= 200 && a.status < 300) << path << ": " << a.status << " " << a.body;
  }

  // Returns the targets the platform recorded, in the order they arrived, with query strings
  // included; so the prefix "/cli/applications?" matches only requests that carry a query.
  std::vector<std::string> targets(const std::string& prefix) const {
    std::vector<std::string> out;
    for (auto& r : platformRequests(lp))
      if (r["target"].get<std::string>().starts_with(prefix)) out.push_back(r["target"]);
    return out;
  }
};

TEST(Apps, TreeFiltersPagingAndEmptyAnswers) {
  REQUIRE_PLATFORM();
  ShopBox s;
  // More applications than one page holds, one of them in a second organization.
  s.admin("POST", "/_admin/organizations", R"({"slug": "acme", "name": "Acme Corp", "role": "member"})");
  for (std::string slug : {"alpha", "beta", "gamma"})
    s.admin("POST", "/cli/applications", R"({"slug": ")" + slug + R"(", "organization": "local"})");
  s.admin("POST", "/cli/applications", R"({"slug": "store", "organization": "acme"})");
  // Marks db as a shared database of shop/main, which the tree prints as "db db: main (shared)".
  s.admin("PUT", "/_admin/deployment-databases/local/shop/main", R"([{"service": "db", "kind": "shared"}])");

  auto all = s.tess({"apps"});
  ASSERT_EQ(all.exitCode, 0) << all.all();
  EXPECT_TRUE(has(all.out,
                  "local  (owner)\n"
                  "├── alpha\n"
                  "├── beta\n"
                  "├── gamma\n"
                  "└── shop  (seq 1)\n"
                  "    └── main  running (#1)\n"
                  "        db db: main (shared)\n"
                  "acme  (member)\n"
                  "└── store\n"))
      << all.out;
  // The applications do not fit on one page: the first request asks for deployments=1, and the
  // second adds page=2.
  auto pages = s.targets("/cli/applications?");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], "/cli/applications?deployments=1");
  EXPECT_EQ(pages[1], "/cli/applications?deployments=1&page=2");

  // "MAIN" in capitals still matches the deployment main, and only the matching branch of the tree
  // is kept.
  auto byDeployment = s.tess({"apps", "MAIN"});
  // Without a terminal the status line is one plain line before the tree.
  const std::string fetching = "Fetching your organizations…\n";
  EXPECT_EQ(byDeployment.out, fetching + "local  (owner)\n└── shop  (seq 1)\n    └── main  running (#1)\n        db db: main (shared)\n");
  // "corp" matches the organization's name "Acme Corp", not its slug.
  auto byOrgName = s.tess({"apps", "corp"});
  EXPECT_EQ(byOrgName.out, fetching + "acme  (member)\n└── store\n");

  // Clears the recorded requests, so the next targets() sees only this run.
  platformRequest(s.lp, "DELETE", "/_admin/requests");
  // With --deployments=false the query loses its deployments parameter and the tree loses its
  // deployment rows.
  auto bare = s.tess({"apps", "--deployments=false", "shop"});
  EXPECT_EQ(bare.out, fetching + "local  (owner)\n└── shop  (seq 1)\n");
  EXPECT_EQ(s.targets("/cli/applications"), (std::vector<std::string>{"/cli/applications", "/cli/applications?page=2"}));

  auto none = s.tess({"apps", "zzz"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_TRUE(has(none.err, "nothing matching \"zzz\"")) << none.err;
  // Only one filter is accepted; two make the command fail.
  EXPECT_NE(s.tess({"apps", "a", "b"}).exitCode, 0);
}

TEST(Apps, NoOrganizationsAndOlderPlatforms) {
  REQUIRE_PLATFORM();
  ShopBox s(false);
  // times 1 limits the empty organization list to the next request only.
  s.admin("POST", "/_admin/faults",
          R"({"kind": "answer", "method": "GET", "path": "/cli/organizations", "status": 200,
              "body": "{\"organizations\": []}", "times": 1})");
  auto empty = s.tess({"apps"});
  EXPECT_EQ(empty.exitCode, 0) << empty.all();
  EXPECT_EQ(empty.out, "Fetching your organizations…\nNo organizations on " + s.lp.url() + "\n");

  // A bare 404 on the organizations list, once, reads as a platform with no /cli API.
  s.admin("POST", "/_admin/faults", R"({"kind": "answer", "path": "/cli/organizations", "status": 404, "times": 1})");
  auto old = s.tess({"apps"});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_TRUE(has(old.err, s.lp.url() + " has no /cli API \u2014 `tess apps` needs a newer platform")) << old.err;

  // unsetEnv removes the token for this run only.
  auto noToken = s.tess({"apps"}, {.unsetEnv = {"TESS_TOKEN"}});
  EXPECT_EQ(noToken.exitCode, 1);
  EXPECT_TRUE(has(noToken.err, "no API token: run `tess login`")) << noToken.err;
}

TEST(Balance, HoursClampedRunwayAndOrganizations) {
  REQUIRE_PLATFORM();
  ShopBox s(false);
  // 3000 cents is $30.00; the three hourly debits are 120, 60 and 0 cents, with h3 the newest.
  s.admin("PATCH", "/_admin/credit/local",
          R"({"balanceCents": 3000, "debits": [{"hour": "h1", "amountCents": -120},
              {"hour": "h2", "amountCents": -60}, {"hour": "h3", "amountCents": 0}]})");
  s.admin("POST", "/_admin/organizations", R"({"slug": "acme"})");
  s.admin("PATCH", "/_admin/credit/acme", R"({"balanceCents": -200, "allowsNegativeBalance": true, "warning": "invoiced"})");

  // --hours 0 is raised to 1, as the recorded query hours=1 shows.
  auto both = s.tess({"credit", "--hours", "0"});
  ASSERT_EQ(both.exitCode, 0) << both.all();
  // One hour of the three debits: only the newest (0 cents) is left.
  EXPECT_EQ(both.out,
            "local\n  balance: $30.00\n  burn:    nothing metered in the last 1h\n"
            "  runway:  no projection: nothing is being metered\n"
            "\n"
            "acme\n  balance: $-2.00\n  burn:    $0.04/h (mean of the last 1h)\n  note:    invoiced\n");
  EXPECT_EQ(s.targets("/cli/organizations/local/credit").back(), "/cli/organizations/local/credit?hours=1");

  platformRequest(s.lp, "DELETE", "/_admin/requests");
  // 500 hours is clamped to 168; the mean of the three debits is (120 + 60 + 0) / 3 = 60 cents,
  // i.e. $0.60/h, and 3000 / 60 = 50 hours of runway, printed as about 2 days.
  auto one = s.tess({"balance", "--org", "local", "--hours", "500"});
  EXPECT_TRUE(has(one.out, "  burn:    $0.60/h (mean of the last 168h)\n  runway:  about 2 days\n")) << one.out;
  EXPECT_EQ(s.targets("/cli/organizations/local/credit").back(), "/cli/organizations/local/credit?hours=168");
  // The requests were cleared before this run, so with --org the only /cli/organizations request
  // is the credit one: no organization list is fetched.
  EXPECT_TRUE(s.targets("/cli/organizations?").empty() && s.targets("/cli/organizations").size() == 1);

  auto missing = s.tess({"balance", "--org", "nope"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(has(missing.err, "organization \"nope\" not found")) << missing.err;
  // The refusal is worded without the raw status code.
  EXPECT_FALSE(has(missing.err, "404")) << missing.err;

  s.admin("POST", "/_admin/faults", R"({"kind": "answer", "path": "/cli/organizations/local/limits", "status": 404})");
  auto old = s.tess({"limits", "--org", "local"});
  EXPECT_TRUE(has(old.err, s.lp.url() + " has no /cli limits API: `tess limits` needs a newer platform")) << old.err;
}

// A used-up balance refuses new work: the block says where to top up, and what the
// platform warns of.
TEST(Balance, UsedUpShowsTheWayOut) {
  REQUIRE_PLATFORM();
  ShopBox s(false);
  // A zero balance with one 60-cent debit: the burn is the default 24-hour mean of that single
  // debit, and the runway turns into the refusal text with a top-up link.
  s.admin("PATCH", "/_admin/credit/local",
          R"({"balanceCents": 0, "warning": "deploys are paused", "debits": [{"hour": "h1", "amountCents": -60}]})");
  auto o = s.tess({"balance", "--org", "local"});
  ASSERT_EQ(o.exitCode, 0) << o.all();
  EXPECT_EQ(o.out, "local\n  balance: $0.00\n  burn:    $0.60/h (mean of the last 24h)\n"
                   "  runway:  none: the balance is used up, so new work is refused until it is topped up\n"
                   "  warning: deploys are paused\n"
                   "  top up:  " + s.lp.url() + "/billing/local\n");
  // Credit left: no link.
  s.admin("PATCH", "/_admin/credit/local", R"({"balanceCents": 100, "warning": ""})");
  EXPECT_FALSE(has(s.tess({"balance", "--org", "local"}).out, "top up")) << o.out;
}

TEST(Limits, TierCeilingsAndCapabilities) {
  REQUIRE_PLATFORM();
  ShopBox s(false);
  // A null containers ceiling prints as "no ceiling"; 2147483648 and 1073741824 bytes are 2.0 and
  // 1.0 GiB; 1000000000 and 1500000000 nanos are 1.00 and 1.50 cores. Usage above its ceiling is
  // printed as it is, and the empty description adds no line.
  s.admin("PATCH", "/_admin/limits/local",
          R"({"tier": "trusted", "tierLabel": "Trusted", "tierDescription": "",
              "ceilings": {"containers": null, "memoryBytes": 2147483648, "cpuNanos": 1000000000},
              "usage": {"containers": 4, "memoryBytes": 1073741824, "cpuNanos": 1500000000},
              "capabilities": {"ownSwarm": true, "registryAccess": false, "unscrutinizedImages": true}})");
  auto l = s.tess({"limits"});
  ASSERT_EQ(l.exitCode, 0) << l.all();
  EXPECT_EQ(l.out,
            "local: Trusted (trusted) tier\n"
            "  containers:  4, no ceiling\n"
            "  memory:      1.0 GiB of 2.0 GiB\n"
            "  cpu:         1.50 cores of 1.00 core\n"
            "  own swarm:            yes\n"
            "  registry access:      no\n"
            "  unscrutinized images: yes\n");
}

TEST(Toggle, StopThenStartFollowsBackToRunning) {
  REQUIRE_PLATFORM();
  ShopBox s;
  auto stopped = s.tess({"stop", "main"});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.all();
  EXPECT_EQ(stopped.out,
            "Stopping shop/main \u2014 1 revision\nStopped shop/main: `tess start main` puts it back up\n");
  // A second stop changes nothing and says so.
  EXPECT_EQ(s.tess({"stop", "main"}).out, "shop/main is already stopped\n");
  // A stopped deployment is listed as built rather than running.
  EXPECT_TRUE(has(s.tess({"apps", "shop"}).out, "main  built (#1)"));

  auto started = s.tess({"start", "main"});
  ASSERT_EQ(started.exitCode, 0) << started.all() << s.lp.log();
  EXPECT_TRUE(started.out.starts_with("Starting shop/main \u2014 revision #1\n")) << started.out;
  EXPECT_TRUE(has(started.out, "Deployment #1 is running.")) << started.out;
  EXPECT_TRUE(has(s.tess({"apps", "shop"}).out, "main  running (#1)"));

  s.tess({"stop", "main"});
  // -d returns right after the Starting line without following the rollout, and --org is passed on
  // as a query parameter of the activate request.
  auto detached = s.tess({"start", "-d", "main", "--org", "local"});
  EXPECT_EQ(detached.exitCode, 0) << detached.all();
  EXPECT_EQ(detached.out, "Starting shop/main \u2014 revision #1\n");
  EXPECT_EQ(s.targets("/cli/applications/shop/deployments/main/activate").back(),
            "/cli/applications/shop/deployments/main/activate?org=local");
}

// At a terminal, stopping a deployment and destroying a service are asked about
// first (the default is no); a stopped deployment is said to be so, without a
// question. Without a terminal nothing is asked, as the tests above show.
TEST(Toggle, AskedFirstAtATerminal) {
  REQUIRE_PLATFORM();
  ShopBox s;
  // Runs tess on a pseudo-terminal in the project folder. An empty answer means no prompt is
  // expected, so it only waits for the exit; otherwise it waits for "[y/N] " before typing the
  // answer and a carriage return, as Enter would.
  auto atTerminal = [&](std::vector<std::string> args, const std::string& answer) {
    args.insert(args.begin(), {"--endpoint", s.lp.url()});
    auto t = tessOnTerminal(s.box, args, s.dir);
    // The lambda returns a pair, so an ASSERT cannot be used in it; a throw fails the test
    // instead.
    if (!t) throw std::runtime_error(t.error().text());
    if (!answer.empty()) {
      EXPECT_TRUE(t->readUntil("[y/N] ", std::chrono::seconds(30))) << t->output();
      EXPECT_TRUE(t->write(answer + "\r"));
    }
    auto code = t->wait(std::chrono::seconds(30));
    // -1 stands for a wait that timed out; terminal output ends lines with \r\n, as the expected
    // texts do.
    return std::pair{code ? *code : -1, withoutMarks(t->output())};
  };

  // A name the application does not have is refused before any question.
  auto [unknown, unknownOut] = atTerminal({"stop", "mian"}, "");
  EXPECT_EQ(unknown, 1);
  EXPECT_TRUE(has(unknownOut, "tess: \"shop\" has no deployment \"mian\"\r\nDid you mean \"main\"? deployments of "
                              "shop: main"))
      << unknownOut;

  // "n" declines: exit 1, and the deployment is still running afterwards.
  auto [declined, declinedOut] = atTerminal({"stop", "main"}, "n");
  EXPECT_EQ(declined, 1);
  EXPECT_TRUE(has(declinedOut, "Stop shop/main? Revision #1 (running) goes down. [y/N] n")) << declinedOut;
  EXPECT_TRUE(has(declinedOut, "tess: \"shop/main\" not stopped: nothing was changed")) << declinedOut;
  EXPECT_TRUE(has(s.tess({"apps", "shop"}).out, "main  running (#1)"));

  auto [stopped, stoppedOut] = atTerminal({"stop", "main"}, "y");
  EXPECT_EQ(stopped, 0) << stoppedOut;
  EXPECT_TRUE(has(stoppedOut, "Stopping shop/main \u2014 1 revision\r\nStopped shop/main: `tess start main` puts "
                              "it back up\r\n"))
      << stoppedOut;
  // Already stopped: no question is asked and the exit is 0.
  auto [again, againOut] = atTerminal({"stop", "main"}, "");
  EXPECT_EQ(again, 0) << againOut;
  EXPECT_TRUE(has(againOut, "shop/main is already stopped")) << againOut;
  EXPECT_FALSE(has(againOut, "[y/N]")) << againOut;

  ASSERT_EQ(s.tess({"service", "create", "postgres:17", "shop-db"}).exitCode, 0);
  // Enter alone is no.
  auto t = tessOnTerminal(s.box, {"--endpoint", s.lp.url(), "service", "destroy", "shop-db"}, s.dir);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->readUntil("Destroy shop-db? Its data is dropped when the grace period ends. [y/N] ",
                           std::chrono::seconds(30)))
      << t->output();
  ASSERT_TRUE(t->write("\r"));
  EXPECT_EQ(t->wait(std::chrono::seconds(30)).value_or(-1), 1) << t->output();
  EXPECT_TRUE(has(withoutMarks(t->output()), "tess: \"shop-db\" not destroyed: nothing was changed")) << t->output();
  // --yes skips the question, so no answer is sent.
  auto [destroyed, destroyedOut] = atTerminal({"--yes", "service", "destroy", "shop-db"}, "");
  EXPECT_EQ(destroyed, 0) << destroyedOut;
  EXPECT_TRUE(has(destroyedOut, "retired              shop-db")) << destroyedOut;
}

// A restart gives the revision a fresh timeline; its services still come from the
// compose document, image-only ones (db) included.
TEST(Toggle, ServicesSurviveARestart) {
  REQUIRE_PLATFORM();
  ShopBox s;
  ASSERT_EQ(s.tess({"stop", "main"}).exitCode, 0);
  auto started = s.tess({"start", "main"});
  ASSERT_EQ(started.exitCode, 0) << started.all();
  // A resize after the restart still finds web in the revision.
  auto resized = s.tess({"resize", "web", "--deployment", "main", "--cpus", "0.5"});
  EXPECT_EQ(resized.exitCode, 0) << resized.all();
  for (const char* service : {"web", "db"}) {
    auto echoed = s.tess({"exec", "--deployment", "main", service, "--", "echo", "hi"});
    EXPECT_EQ(echoed.exitCode, 0) << service << ": " << echoed.all();
    EXPECT_EQ(echoed.out, "hi\n") << service;
  }
}

TEST(Toggle, RefusalsAndNames) {
  REQUIRE_PLATFORM();
  ShopBox s;
  // No branch, no deployment: refused before the token is looked for.
  auto unnamed = s.tess({"start"}, {.unsetEnv = {"TESS_TOKEN"}});
  EXPECT_EQ(unnamed.exitCode, 1);
  EXPECT_TRUE(has(unnamed.err, "no deployment: name one, set `deployment:` in .tess.yml, or run on a branch"))
      << unnamed.err;
  // The argument wins over the project file.
  s.box.write("shop/.tess.yml", "deployment: other\n");
  EXPECT_TRUE(s.tess({"stop", "main"}).out.starts_with("Stopping shop/main \u2014 1 revision\n"));

  // -150 cents prints as $-1.50, and the start is refused with the top-up link.
  s.admin("PATCH", "/_admin/credit/local", R"({"balanceCents": -150})");
  auto broke = s.tess({"start", "main"});
  EXPECT_EQ(broke.exitCode, 1);
  EXPECT_TRUE(has(broke.err, "the balance of organization \"local\" is used up\nBalance: $-1.50. Top up at " +
                                 s.lp.url() + "/billing/local"))
      << broke.err;

  // A 404 on the activate request is worded as a platform too old for `tess start`.
  s.admin("POST", "/_admin/faults", R"({"kind": "answer", "method": "POST", "path": "/cli/applications/shop/deployments/main/activate", "status": 404})");
  auto old = s.tess({"start", "main"});
  EXPECT_TRUE(has(old.err, s.lp.url() + " cannot switch a deployment start \u2014 `tess start` needs a newer platform"))
      << old.err;
}

TEST(Resize, BeforeAfterBoundsAndRefusals) {
  REQUIRE_PLATFORM();
  ShopBox s;
  auto r = s.tess({"resize", "web", "--deployment", "main", "--cpus", "0.5", "--memory", "512M"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  // Both limits start unlimited; 512M prints as 512.0 MiB, and the allowed ranges follow the
  // change.
  EXPECT_EQ(r.out,
            "Resized shop/main/web. Its tasks are restarting.\n"
            "  cpu     unlimited \u2192 0.5 CPU\n"
            "  memory  unlimited \u2192 512.0 MiB\n"
            "  The limits differ from the compose file. The next deploy keeps them. `tess resize --reset` undoes "
            "this.\n"
            "  allowed cpu 0.01 CPU to 4 CPU, memory 6.0 MiB to 8.0 GiB\n");
  auto same = s.tess({"resize", "web", "--deployment", "main", "--cpus", "0.5"});
  EXPECT_TRUE(same.out.starts_with("shop/main/web already runs at these limits. Nothing changed.\n")) << same.out;

  // Growing needs credit; shrinking does not.
  s.admin("PATCH", "/_admin/credit/local", R"({"balanceCents": 0})");
  auto grow = s.tess({"resize", "web", "--deployment", "main", "--cpus", "1"});
  EXPECT_EQ(grow.exitCode, 1);
  EXPECT_TRUE(has(grow.err, "used up\nBalance: $0.00. Make the service smaller, or top up at " + s.lp.url() +
                                "/billing/local"))
      << grow.err;
  auto reset = s.tess({"resize", "web", "--deployment", "main", "--reset"});
  EXPECT_TRUE(reset.out.starts_with("Reset shop/main/web to the compose file's limits.")) << reset.all();

  // Five accepted resizes a minute; the sixth waits.
  for (std::string size : {"256M", "128M"})
    EXPECT_EQ(s.tess({"resize", "web", "--deployment", "main", "--memory", size}).exitCode, 0);
  auto tooMany = s.tess({"resize", "web", "--deployment", "main", "--memory", "64M"});
  EXPECT_EQ(tooMany.exitCode, 1);
  EXPECT_TRUE(has(tooMany.err, "\nToo many resizes for this application. Wait a minute and try again")) << tooMany.all();

  // The flag conflict is caught before any token is needed, since the token is unset.
  auto flags = s.tess({"resize", "web", "--reset", "--cpus", "1"}, {.unsetEnv = {"TESS_TOKEN"}});
  EXPECT_TRUE(has(flags.err, "--reset restores the compose file's limits and can't be combined")) << flags.err;
  auto unknown = s.tess({"resize", "nosuch", "--deployment", "main", "--cpus", "1"});
  EXPECT_TRUE(has(unknown.err, "service \"nosuch\" not found in deployment \"main\"")) << unknown.err;
}

}  // namespace
}  // namespace tess::e2e
