// tess service against tessary-local, end to end: databases and buckets created,
// bound, retired and restored through the real binary over a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "admin_api.h"
#include "base/rfc3339.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

struct ServiceBox {
  Sandbox box;
  LocalPlatform lp;

  // The token goes into the sandbox's environment, so every tess run through this box is
  // authenticated unless a run removes TESS_TOKEN, as the token-less cases below do with unsetEnv.
  ServiceBox() { box.env["TESS_TOKEN"] = lp.token(); }

  // Callers pass only the subcommand and its arguments. Anything they pass lands after "service",
  // so {"--org", "acme", "create", "db"} runs `tess --endpoint URL service --org acme create db`.
  Outcome service(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"--endpoint", lp.url(), "service"});
    return box.tess(std::move(args), opts);
  }

  // ASSERT_EQ inside a void helper returns from this helper only. The test is marked failed but
  // carries on. The default of 200 suits PUT and PATCH; callers pass 201 or 204 where the platform
  // answers so.
  void admin(const std::string& method, const std::string& path, const std::string& json, int want = 200) {
    auto a = platformRequest(lp, method, path, json);
    ASSERT_EQ(a.status, want) << method << " " << path << ": " << a.body;
  }

  // Creates the application through the same /cli API that tess uses, expecting 201. The
  // organization defaults to "local".
  void application(const std::string& slug, const std::string& org = "local") {
    admin("POST", "/cli/applications", R"({"slug":")" + slug + R"(","organization":")" + org + R"("})", 201);
  }

  // The targets of the requests the platform saw, in order, and the last one's body.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    // Each entry is "METHOD target" with the query string kept, e.g. "DELETE
    // /cli/services/db?org=acme&force=true". This lets tests check percent-encoding and where
    // flags end up.
    for (auto& r : platformRequests(lp)) out.push_back(r["method"].get<std::string>() + " " + r["target"].get<std::string>());
    return out;
  }
  // Reads the body of the most recently logged request, so it is called right after the command
  // whose body is checked.
  std::string lastBody() const { return platformRequests(lp).back()["body"]; }
  // Empties the platform's request log (answered with 204), so a later targets() shows only the
  // commands run after it.
  void forgetRequests() { admin("DELETE", "/_admin/requests", "", 204); }
};

TEST(Service, NewUserCreatesBindsListsDestroysAndRestoresADatabase) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  s.application("shop");

  // With no services, list prints a sentence naming the endpoint instead of an empty table, and
  // still exits 0.
  auto empty = s.service({"list"});
  EXPECT_EQ(empty.exitCode, 0) << empty.all();
  EXPECT_EQ(empty.out, "No managed services on " + s.lp.url() + "\n");

  auto created = s.service({"create", "shop-db"});
  ASSERT_EQ(created.exitCode, 0) << created.all();
  EXPECT_EQ(created.out, "  \u2713 created              local/shop-db \u00b7 postgres:17\n");
  // Both engine and organization are sent empty, while the output shows postgres:17 and local. The
  // platform fills in the default engine and the organization.
  EXPECT_EQ(s.lastBody(), R"({"engine":"","organization":"","slug":"shop-db"})");

  // When an engine is given, it comes before the slug.
  auto legacy = s.service({"create", "postgres:12", "legacy"});
  ASSERT_EQ(legacy.exitCode, 0) << legacy.all();
  // A deprecated engine adds a warning line ahead of the created line, and the create still
  // succeeds.
  EXPECT_EQ(legacy.out,
            "  ! postgres:12          deprecated \u2014 past end of life, plan your migration\n"
            "  \u2713 created              local/legacy \u00b7 postgres:12\n");
  EXPECT_EQ(s.lastBody(), R"({"engine":"postgres:12","organization":"","slug":"legacy"})");

  // Binding shop-db pins variables named SHOP_DB_*, listed in this order.
  auto bound = s.service({"bind", "shop-db", "--app", "shop"});
  ASSERT_EQ(bound.exitCode, 0) << bound.all();
  EXPECT_EQ(bound.out,
            "  \u2713 SHOP_DB_URL, SHOP_DB_HOST, SHOP_DB_PORT, SHOP_DB_USER, SHOP_DB_PASSWORD, SHOP_DB_NAME pinned "
            "for the next deployment of shop\n");

  // "ls" works as list. The first column is padded to the widest name: "local/shop-db" is 13
  // characters, so "local/legacy" (12) gets three spaces instead of two.
  auto listed = s.service({"ls"});
  EXPECT_EQ(listed.out,
            "local/shop-db  postgres:17  available  shop\n"
            "local/legacy   postgres:12  available  unbound\n");

  // Without --force, destroying a bound service exits 1 and names the applications bound to it.
  auto refused = s.service({"destroy", "shop-db"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "tess: service \"shop-db\" is bound to shop: retiring it cuts them off from their database\n"
            "Pass --force to retire it anyway\n");

  // With --force it is retired, and a warning names each application that loses it on its next
  // deploy.
  auto destroyed = s.service({"destroy", "shop-db", "--force"});
  ASSERT_EQ(destroyed.exitCode, 0) << destroyed.all();
  EXPECT_EQ(destroyed.out,
            "  \u2713 retired              shop-db\n"
            "  ! cut off              shop \u2014 they lose it on their next deploy\n");
  // With only legacy left, the padding shrinks back to the two-space separator.
  EXPECT_EQ(s.service({"list"}).out, "local/legacy  postgres:12  available  unbound\n");

  // The retired listing puts the time left in place of the status column.
  auto retired = s.service({"list", "--retired"});
  ASSERT_EQ(retired.exitCode, 0) << retired.all();
  EXPECT_EQ(retired.out, "local/shop-db  postgres:17  6 days left  shop\n");

  // Restoring also binds it again to the applications it had when retired.
  auto restored = s.service({"restore", "shop-db"});
  ASSERT_EQ(restored.exitCode, 0) << restored.all();
  EXPECT_EQ(restored.out,
            "  \u2713 restored             shop-db\n"
            "  \u2713 bound                shop \u2014 each gets it back now, or on its next deploy if it deployed "
            "while it was retired\n");
  EXPECT_EQ(s.service({"show", "shop-db"}).out, "local/shop-db  postgres:17  available  shop\n");
  EXPECT_EQ(s.service({"list", "--retired"}).out, "No retired managed services on " + s.lp.url() + "\n");
}

TEST(Service, RetiredListingCountsTheGracePeriodAndOldPlatformsAreNamed) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  // now is read once, so each restorableUntil is a fixed offset from it. 36 hours shows as "1 day
  // left", 23 hours as "under a day left", and a past time as "grace period over".
  auto now = std::chrono::system_clock::now();
  struct Row {
    std::string slug;
    // Kept as raw JSON so that row d can send null rather than a quoted timestamp.
    std::string until;  // JSON value
    std::string left;
  };
  std::vector<Row> rows = {
      {"a", '"' + base::formatRFC3339(now + std::chrono::hours(36)) + '"', "1 day left"},
      {"b", '"' + base::formatRFC3339(now + std::chrono::hours(23)) + '"', "under a day left"},
      {"c", '"' + base::formatRFC3339(now - std::chrono::hours(1)) + '"', "grace period over"},
      {"d", "null", "grace period unknown"},
  };
  std::string want;
  for (auto& r : rows) {
    ASSERT_EQ(s.service({"create", r.slug}).exitCode, 0);
    ASSERT_EQ(s.service({"destroy", r.slug}).exitCode, 0);
    // Overrides the grace period the platform set when the service was retired.
    s.admin("PATCH", "/_admin/services/local/" + r.slug, R"({"restorableUntil":)" + r.until + "}");
    // The time-left column is padded to 20 characters: "1 day left" (10) gets 10 spaces, and
    // "grace period unknown" is exactly 20 and gets none.
    want += "local/" + r.slug + "  postgres:17  " + r.left + std::string(20 - r.left.size(), ' ') + "  unbound\n";
  }
  auto listed = s.service({"list", "--retired"});
  ASSERT_EQ(listed.exitCode, 0) << listed.all();
  EXPECT_EQ(listed.out, want);

  // A platform that ignores the query answers live services, which were never retired.
  ASSERT_EQ(s.service({"create", "live"}).exitCode, 0);
  // The platform then answers live services. Since "live" is not retired, tess refuses the whole
  // listing and prints nothing on standard output.
  s.admin("PUT", "/_admin/services/settings", R"({"ignoreRetiredQuery":true})");
  auto old = s.service({"list", "--retired"});
  EXPECT_EQ(old.exitCode, 1);
  EXPECT_EQ(old.out, "");
  EXPECT_EQ(old.err, "tess: " + s.lp.url() +
                         " cannot list retired services \u2014 `tess service list --retired` needs a newer platform\n");
}

TEST(Service, ShowGivesTheFailureAndNamesWithASlashStayOneSegment) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  ASSERT_EQ(s.service({"create", "redis:7", "cache"}).exitCode, 0);
  // Setting failureReason makes show print the status "failed" and add a "Why it failed" line.
  s.admin("PATCH", "/_admin/services/local/cache", R"({"failureReason":"disk full on the replica"})");
  auto shown = s.service({"show", "cache"});
  ASSERT_EQ(shown.exitCode, 0) << shown.all();
  EXPECT_EQ(shown.out, "local/cache  redis:7  failed  unbound\nWhy it failed: disk full on the replica\n");

  // Clears the log so the targets below are only those of the commands that follow.
  s.forgetRequests();
  // After the 404, tess fetches the service list (the second target) to name what exists.
  auto slashed = s.service({"show", "team/db"});
  // The services there are are named under the refusal.
  EXPECT_EQ(slashed.err, "tess: service \"team/db\" not found\nmanaged services: cache\n");
  // Each of these exits 1, yet each sends its request first. The application name's slash is
  // encoded as %2F in the path, and the deployment "feat/a" travels in the body.
  for (auto args : std::vector<std::vector<std::string>>{
           {"unbind", "cache", "--app", "web/x"},
           {"database-mode", "cache", "shared", "--app", "web/x"},
           {"refresh", "cache", "--app", "web/x", "--deployment", "feat/a"},
       })
    EXPECT_EQ(s.service(args).exitCode, 1);
  EXPECT_EQ(s.targets(), (std::vector<std::string>{
                             "GET /cli/services/team%2Fdb",
                             "GET /cli/services",
                             "DELETE /cli/services/cache/bindings/web%2Fx",
                             "PATCH /cli/services/cache/bindings/web%2Fx",
                             "POST /cli/services/cache/bindings/web%2Fx/refresh",
                         }));
  EXPECT_EQ(s.lastBody(), R"({"deployment":"feat/a"})");
}

TEST(Service, BranchCopiesAreSwitchedRefreshedAndTheModeIsThePlatformsToJudge) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  fs::path shop = s.box.work / "shop";
  // The example project is deployed twice, so shop has both a main and a feature-x deployment for
  // the mode steps.
  fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", shop, fs::copy_options::recursive);
  for (const char* deployment : {"main", "feature-x"}) {
    auto d = s.box.tess({"deploy", "--endpoint", s.lp.url(), "--yes", "--detach", "--deployment", deployment},
                        {.cwd = shop});
    ASSERT_EQ(d.exitCode, 0) << d.all();
  }
  ASSERT_EQ(s.service({"create", "db"}).exitCode, 0);
  // The application is the directory's, as for every command that names one.
  ASSERT_EQ(s.service({"bind", "db"}, {.cwd = shop}).exitCode, 0);

  struct Step {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // The steps build on each other. refresh works while db is in branch_copies mode. Switching to
  // shared drops feature-x's one copy, after which refresh is refused. Switching back reports 0
  // copies dropped.
  std::vector<Step> steps = {
      {{"refresh", "db", "--deployment", "feature-x"}, 0, "  \u2713 a fresh copy of db for feature-x is queued\n", ""},
      {{"refresh", "db", "--deployment", "main"}, 1, "",
       "tess: deployment \"main\" reads the main database itself: it has no copy\n"},
      {{"database-mode", "db", "shared"}, 0, "  \u2713 db on shop is now shared (1 copies dropped)\n", ""},
      {{"refresh", "db", "--deployment", "feature-x"}, 1, "",
       "tess: \"db\" on \"shop\" is not in branch_copies mode: there are no copies to refresh\n"},
      {{"database-mode", "db", "branch_copies"}, 0, "  \u2713 db on shop is now branch_copies (0 copies dropped)\n", ""},
      {{"database-mode", "db", "per_branch"}, 1, "",
       "tess: databaseMode \"per_branch\" is not one of: branch_copies, shared\n"},
      {{"unbind", "db"}, 0, "  \u2713 db unbound from shop \u2014 its data is untouched\n", ""},
      {{"unbind", "db"}, 1, "", "tess: application \"shop\" is not bound to \"db\"\n"},
  };
  // Every step runs in the project directory, so the application comes from the directory name.
  for (auto& st : steps) {
    auto o = s.service(st.args, {.cwd = shop});
    EXPECT_EQ(o.exitCode, st.code) << st.args[0] << " " << st.args.back() << "\n" << o.all();
    EXPECT_EQ(o.out, st.out);
    EXPECT_EQ(o.err, st.err);
  }
  // The unknown mode was sent as it was typed.
  bool sent = false;
  // Searches every logged request for the refused mode's body. This shows tess forwarded
  // per_branch unchanged and the platform did the refusing.
  for (auto& r : platformRequests(s.lp)) sent = sent || r["body"] == R"({"databaseMode":"per_branch"})";
  EXPECT_TRUE(sent);
}

TEST(Service, OrganizationsCreditAndForcedDestroyInOne) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  // The user now belongs to local and acme, so commands that need an organization can no longer
  // infer one.
  s.admin("POST", "/_admin/organizations", R"({"slug":"acme"})", 204);

  auto which = s.service({"create", "db"});
  EXPECT_EQ(which.exitCode, 1);
  EXPECT_EQ(which.err,
            "tess: you belong to more than one organization: say which one holds the service\n"
            "Pass --org with one of: [local acme]\n");

  // -250 cents is printed as $-2.50. The hint points at the endpoint's billing page for acme.
  s.admin("PATCH", "/_admin/credit/acme", R"({"balanceCents":-250})", 204);
  auto broke = s.service({"--org", "acme", "create", "db"});
  EXPECT_EQ(broke.exitCode, 1);
  EXPECT_EQ(broke.err, "tess: the balance of organization \"acme\" is used up\nBalance: $-2.50. Top up at " +
                           s.lp.url() + "/billing/acme\n");
  // A platform that gives no balance still says where to pay.
  s.admin("POST", "/_admin/faults",
          R"({"kind":"answer","method":"POST","path":"/cli/services","status":402,)"
          R"("body":"{\"error\":\"top up first\",\"billingUrl\":\"https://pay.example/acme\"}"})",
          204);
  // With a 402 that has a billingUrl and no balance, the message takes the body's error text and
  // its billingUrl, and the balance shows as unknown.
  EXPECT_EQ(s.service({"--org", "acme", "create", "db"}).err,
            "tess: top up first\nBalance: unknown. Top up at https://pay.example/acme\n");

  s.admin("PATCH", "/_admin/credit/acme", R"({"balanceCents":2500})", 204);
  auto created = s.service({"--org", "acme", "create", "mysql:8.0", "db"});
  ASSERT_EQ(created.exitCode, 0) << created.all();
  EXPECT_EQ(created.out, "  \u2713 created              acme/db \u00b7 mysql:8.0\n");
  // shop is created in acme, so that bind --org acme can find it.
  s.application("shop", "acme");
  ASSERT_EQ(s.service({"--org", "acme", "bind", "db", "--app", "shop"}).exitCode, 0);

  // A name in two organizations is not the conflict --force overrides.
  ASSERT_EQ(s.service({"--org", "local", "create", "db"}).exitCode, 0);
  // db now exists in both acme and local, so without --org destroy exits 1 and lists both
  // organizations.
  auto twice = s.service({"destroy", "db"});
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.err,
            "tess: service \"db\" exists in more than one of your organizations\n"
            "Pass --org with one of: [acme local]\n");

  s.forgetRequests();
  // --org and --force travel as query parameters of one DELETE, org first, as the targets check
  // below shows.
  auto destroyed = s.service({"destroy", "db", "--org", "acme", "--force"});
  ASSERT_EQ(destroyed.exitCode, 0) << destroyed.all();
  EXPECT_TRUE(has(destroyed.out, "  ! cut off              shop \u2014")) << destroyed.out;
  EXPECT_EQ(s.targets(), std::vector<std::string>{"DELETE /cli/services/db?org=acme&force=true"});
}

TEST(Service, RestoreRefusesANameInUseAndAServiceRetiredWhileBeingCreated) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  ASSERT_EQ(s.service({"create", "db"}).exitCode, 0);
  ASSERT_EQ(s.service({"destroy", "db"}).exitCode, 0);
  // A live db now shares its name with the retired one.
  ASSERT_EQ(s.service({"create", "db"}).exitCode, 0);
  auto taken = s.service({"restore", "db"});
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_EQ(taken.err, "tess: a live service already has the name \"db\" in \"local\"\n");
  // Once the live one is retired too, the name is free and restore succeeds.
  ASSERT_EQ(s.service({"destroy", "db"}).exitCode, 0);
  auto alone = s.service({"restore", "db"});
  ASSERT_EQ(alone.exitCode, 0) << alone.all();
  EXPECT_EQ(alone.out, "  \u2713 restored             db\n");

  // 600000 ms keeps a new service in the creating state for the rest of the test, so fresh is
  // retired before its creation ends.
  s.admin("PUT", "/_admin/services/settings", R"({"provisionMs":600000})");
  ASSERT_EQ(s.service({"create", "fresh"}).exitCode, 0);
  // show is run a second time only to print its output if the check fails.
  EXPECT_TRUE(has(s.service({"show", "fresh"}).out, "  creating  ")) << s.service({"show", "fresh"}).out;
  ASSERT_EQ(s.service({"destroy", "fresh"}).exitCode, 0);
  EXPECT_EQ(s.service({"restore", "fresh"}).err,
            "tess: \"fresh\" was still being created when it was retired: it cannot be restored\n");
}

TEST(Service, TheGroupTheCatalogueAndCommandsWithoutAToken) {
  REQUIRE_PLATFORM();
  ServiceBox s;
  // With no subcommand, the group prints its help and exits 0.
  auto help = s.service({});
  EXPECT_EQ(help.exitCode, 0) << help.all();
  EXPECT_TRUE(has(help.out, "Create and bind managed databases and buckets.")) << help.out;
  EXPECT_TRUE(has(help.out, "database-mode")) << help.out;

  auto engines = s.service({"engines"});
  ASSERT_EQ(engines.exitCode, 0) << engines.all();
  // The default engine comes first in the catalogue.
  EXPECT_TRUE(engines.out.starts_with("postgres:17  default\n")) << engines.out;
  EXPECT_TRUE(has(engines.out, "\npostgres:12  deprecated \u2014 past end of life, plan your migration\n")) << engines.out;

  // A 404 on the list request is reported as a platform too old for `tess service`.
  s.admin("POST", "/_admin/faults", R"({"kind":"answer","method":"GET","path":"/cli/services","status":404})", 204);
  EXPECT_EQ(s.service({"list"}).err,
            "tess: " + s.lp.url() + " cannot list managed services \u2014 `tess service` needs a newer platform\n");

  // Clears the log so the check after the loop sees only requests from the token-less and
  // malformed runs.
  s.forgetRequests();
  const std::string noToken =
      "tess: no API token: run `tess login`, pass --token, set $TESS_TOKEN, or put `token:` in .tess.yml\n";
  // Outside any named directory and with no --app: the token is still reported first.
  RunOptions bare{.cwd = "/", .unsetEnv = {"TESS_TOKEN"}};
  // Running from / with no TESS_TOKEN means no project file or directory name supplies an
  // application. Every subcommand, engines and bind included, stops at the missing token and exits
  // 1.
  for (auto args : std::vector<std::vector<std::string>>{
           {"create", "db"}, {"list"}, {"list", "--retired"}, {"show", "db"}, {"engines"},
           {"bind", "db"}, {"unbind", "db"}, {"database-mode", "db", "shared"}, {"destroy", "db"},
           {"restore", "db"}, {"refresh", "db", "--deployment", "feature-x"}}) {
    auto o = s.service(args, bare);
    EXPECT_EQ(o.exitCode, 1) << args[0];
    EXPECT_EQ(o.err, noToken) << args[0];
  }
  // A missing --deployment is reported ahead of the missing token.
  EXPECT_EQ(s.service({"refresh", "db"}, bare).err, "tess: pass the deployment with --deployment\n");
  // This run has a token, so an empty log afterwards shows that the incomplete database-mode was
  // refused before any request was sent.
  auto oneWord = s.service({"database-mode", "db"});
  EXPECT_EQ(oneWord.exitCode, 1);
  EXPECT_TRUE(s.targets().empty());

  // With a token but no application to be found, bind says how to name one.
  EXPECT_EQ(s.service({"bind", "db"}, {.cwd = "/"}).err,
            "tess: no application: pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory\n");
}

}  // namespace
}  // namespace tess::e2e
