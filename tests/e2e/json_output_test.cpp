// --json on the read commands with the real binary against tessary-local: each
// prints one JSON document of the platform's records on standard output and
// nothing else there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh sandbox and its own platform. `box` is built before `lp`, and the
// platform's token is put into the sandbox's environment, so every run authenticates through
// $TESS_TOKEN.
struct JSONBox {
  Sandbox box;
  LocalPlatform lp;

  JSONBox() { box.env["TESS_TOKEN"] = lp.token(); }

  Outcome tess(std::vector<std::string> args, RunOptions opts = {}) {
    // Puts --endpoint first, so every command reaches this test's platform whatever else is
    // configured.
    args.insert(args.begin(), {"--endpoint", lp.url()});
    return box.tess(std::move(args), opts);
  }

  // The command's standard output as JSON; a failure to run or to parse fails the test.
  json read(std::vector<std::string> args, RunOptions opts = {}) {
    auto o = tess(args, opts);
    // EXPECT rather than ASSERT: a failed run is recorded, but a value is still returned, so the
    // test goes on and reports later mismatches too.
    EXPECT_EQ(o.exitCode, 0) << o.all() << lp.log();
    // With exceptions off, output that is not JSON gives a discarded value instead of throwing.
    json doc = json::parse(o.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not JSON: " << o.out;
    return doc;
  }

  void admin(const std::string& method, const std::string& path, const std::string& body) {
    auto a = platformRequest(lp, method, path, body);
    // An ASSERT in a void helper returns only from this helper; the calling test keeps running
    // after a failed setup request.
    ASSERT_TRUE(a.status >= 200 && a.status < 300) << path << ": " << a.status << " " << a.body;
  }
};

// Checks only that the keys are present; their values are not checked, and extra keys are allowed.
void expectKeys(const json& record, std::set<std::string> keys) {
  ASSERT_TRUE(record.is_object()) << record;
  for (auto& k : keys) EXPECT_TRUE(record.contains(k)) << "no " << k << " in " << record;
}

TEST(JSONOutput, AppsTreeWithDeploymentsAndTheSpinnerOnStandardError) {
  REQUIRE_PLATFORM();
  JSONBox s;
  fs::path dir = s.box.work / "shop";
  // The example project is copied under the name shop, and the checks below expect an application
  // with that slug.
  fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
  // Every simulated delay is set to zero, so the deployment reaches "running" without the test
  // having to wait for it.
  s.admin("PUT", "/_admin/simulation",
          R"({"queueMs": 0, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})");
  auto d = s.tess({"deploy", "--yes", "--deployment", "main", "--no-wait-health"}, {.cwd = dir});
  ASSERT_EQ(d.exitCode, 0) << d.all() << s.lp.log();
  // A second organization, where the user is a member, makes the tree hold two entries.
  s.admin("POST", "/_admin/organizations", R"({"slug": "acme", "name": "Acme Corp", "role": "member"})");
  s.admin("POST", "/cli/applications", R"({"slug": "store", "organization": "acme"})");

  auto apps = s.tess({"apps", "--json"});
  ASSERT_EQ(apps.exitCode, 0) << apps.all();
  // The spinner's text still goes to standard error under --json, so standard output holds nothing
  // but the document.
  EXPECT_TRUE(has(apps.err, "Fetching your organizations")) << apps.err;
  // Here a parse failure throws and fails the test, unlike `read`, which gives a discarded value.
  json tree = json::parse(apps.out);
  ASSERT_TRUE(tree.is_array());
  ASSERT_EQ(tree.size(), 2u) << tree;
  expectKeys(tree[0], {"slug", "name", "role", "canCreateApplications", "applications"});
  // Organizations are expected in this order: local first, then acme.
  EXPECT_EQ(tree[0]["slug"], "local");
  EXPECT_EQ(tree[1]["slug"], "acme");
  EXPECT_EQ(tree[1]["role"], "member");
  json shop = tree[0]["applications"][0];
  expectKeys(shop, {"slug", "name", "organization", "currentSequence", "url", "deployments"});
  EXPECT_EQ(shop["slug"], "shop");
  // Sequence 1 comes from the single deploy made above.
  EXPECT_EQ(shop["currentSequence"], 1);
  ASSERT_EQ(shop["deployments"].size(), 1u);
  expectKeys(shop["deployments"][0], {"id", "name", "status", "sequence", "statusReason", "failure", "databases"});
  EXPECT_EQ(shop["deployments"][0]["name"], "main");
  EXPECT_EQ(shop["deployments"][0]["status"], "running");
  EXPECT_EQ(tree[1]["applications"][0]["slug"], "store");

  // The filter narrows the document as it narrows the tree; no match still fails.
  json filtered = s.read({"apps", "store", "--json"});
  // "store" matches only acme's application, so only the acme organization is left in the result.
  ASSERT_EQ(filtered.size(), 1u) << filtered;
  EXPECT_EQ(filtered[0]["slug"], "acme");
  auto nothing = s.tess({"apps", "nope", "--json"});
  // No match gives exit 1 and an empty standard output, so a consumer never parses a partial
  // document.
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_TRUE(has(nothing.err, "nothing matching \"nope\"")) << nothing.err;

  // Without --json the spinner's plain line stays where it always was.
  auto text = s.tess({"apps"});
  // Without --json, the same spinner line goes to standard output, at its very start.
  EXPECT_TRUE(text.out.starts_with("Fetching your organizations")) << text.out;
}

TEST(JSONOutput, AccountTokensBalanceAndLimits) {
  REQUIRE_PLATFORM();
  JSONBox s;
  json me = s.read({"whoami", "--json"});
  expectKeys(me, {"username", "email", "displayName", "tokenLabel"});
  EXPECT_EQ(me["endpoint"], s.lp.url());
  // "environment" because JSONBox passes the token through $TESS_TOKEN.
  EXPECT_EQ(me["tokenSource"], "environment");

  // --unscoped creates a token tied to no application, which is why `application` must be null
  // below.
  auto minted = s.tess({"token", "create", "--unscoped", "--label", "ci"});
  ASSERT_EQ(minted.exitCode, 0) << minted.all();
  json tokens = s.read({"token", "list", "--json"});
  ASSERT_TRUE(tokens.is_array()) << tokens;
  // The token is found by its label, since the order of the list and the other tokens in it are
  // not relied on.
  auto ci = std::find_if(tokens.begin(), tokens.end(), [](const json& t) { return t["label"] == "ci"; });
  ASSERT_NE(ci, tokens.end()) << tokens;
  expectKeys(*ci, {"id", "label", "preview", "organization", "application", "createdAt", "lastUsedAt", "expiresAt",
                   "revokedAt"});
  EXPECT_TRUE((*ci)["revokedAt"].is_null());
  EXPECT_TRUE((*ci)["application"].is_null());

  // Sets local's balance to 3000 cents with one debit of -120 cents in hour "h1".
  s.admin("PATCH", "/_admin/credit/local",
          R"({"balanceCents": 3000, "debits": [{"hour": "h1", "amountCents": -120}]})");
  s.admin("POST", "/_admin/organizations", R"({"slug": "acme"})");
  // Without --org, balance covers every organization: here local and acme, in that order.
  json credit = s.read({"balance", "--json"});
  ASSERT_EQ(credit.size(), 2u) << credit;
  expectKeys(credit[0], {"organization", "balanceCents", "allowsNegativeBalance", "warning", "debits"});
  EXPECT_EQ(credit[0]["organization"], "local");
  EXPECT_EQ(credit[0]["balanceCents"], 3000);
  EXPECT_EQ(credit[0]["debits"][0]["amountCents"], -120);
  EXPECT_EQ(credit[1]["organization"], "acme");
  EXPECT_EQ(s.read({"credit", "--org", "acme", "--json"}).size(), 1u);

  // --org narrows the limits to one organization, so exactly one record is expected.
  json limits = s.read({"limits", "--org", "local", "--json"});
  ASSERT_EQ(limits.size(), 1u) << limits;
  expectKeys(limits[0], {"organization", "tier", "tierLabel", "tierDescription", "ceilings", "usage", "capabilities",
                         "supportUrl"});
  EXPECT_EQ(limits[0]["organization"], "local");
  expectKeys(limits[0]["ceilings"], {"containers", "memoryBytes", "cpuNanos"});
  expectKeys(limits[0]["capabilities"], {"ownSwarm", "registryAccess", "unscrutinizedImages"});

  // A failure is worded as without --json and leaves standard output empty.
  auto missing = s.tess({"balance", "--org", "nope", "--json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(has(missing.err, "organization \"nope\" not found")) << missing.err;
}

TEST(JSONOutput, ServicesLiveRetiredOneAndTheCatalogue) {
  REQUIRE_PLATFORM();
  JSONBox s;
  // A new platform has no services, so the result is an empty JSON array rather than empty output.
  EXPECT_EQ(s.read({"service", "list", "--json"}), json::array());
  EXPECT_EQ(s.read({"service", "list", "--retired", "--json"}), json::array());

  ASSERT_EQ(s.tess({"service", "create", "shop-db"}).exitCode, 0);
  ASSERT_EQ(s.tess({"service", "create", "media"}).exitCode, 0);
  // `ls` is expected to give the same records as `list`.
  json live = s.read({"service", "ls", "--json"});
  ASSERT_EQ(live.size(), 2u) << live;
  for (auto& svc : live)
    expectKeys(svc, {"slug", "organization", "engine", "state", "applications", "usageBytes", "retiredAt"});

  json one = s.read({"service", "show", "shop-db", "--json"});
  EXPECT_EQ(one["slug"], "shop-db");
  EXPECT_EQ(one["organization"], "local");
  // Created without naming an engine, the service is expected on postgres:17.
  EXPECT_EQ(one["engine"], "postgres:17");
  EXPECT_EQ(one["applications"], json::array());

  // Destroying the service retires it: it leaves the live list and appears under --retired with
  // both timestamps set.
  ASSERT_EQ(s.tess({"service", "destroy", "shop-db"}).exitCode, 0);
  json retired = s.read({"service", "list", "--retired", "--json"});
  ASSERT_EQ(retired.size(), 1u) << retired;
  EXPECT_EQ(retired[0]["slug"], "shop-db");
  EXPECT_TRUE(retired[0]["retiredAt"].is_string()) << retired;
  EXPECT_TRUE(retired[0]["restorableUntil"].is_string()) << retired;

  json engines = s.read({"service", "engines", "--json"});
  ASSERT_FALSE(engines.empty());
  for (auto& e : engines) expectKeys(e, {"engine", "kind", "version", "status", "deprecated", "default"});
  // Exactly one engine in the catalogue may be marked as the default.
  EXPECT_EQ(std::count_if(engines.begin(), engines.end(), [](const json& e) { return e["default"] == true; }), 1);
}

}  // namespace
}  // namespace tess::e2e
