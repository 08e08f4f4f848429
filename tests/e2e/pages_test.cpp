// tessary-local's pages: every link the client prints answers, the revision page
// follows a running revision in a real browser, and no page shows a secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "admin_api.h"
#include "harness.h"
#include "headless_browser.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

struct Page {
  int status = 0;
  std::string body;
  std::string setCookie;
  std::string location;
};

// A GET as a browser signed in to the pages makes it (with the cookie), or as one
// that is not.
Page getPage(const LocalPlatform& lp, const std::string& urlOrPath, const std::string& cookieToken) {
  net::Request req;
  req.method = "GET";
  req.url = urlOrPath.starts_with("http") ? urlOrPath : lp.url() + urlOrPath;
  if (!cookieToken.empty()) req.headers = {{"Cookie", "other=1; tessary_token=" + cookieToken}};
  net::ClientOptions opts;
  opts.followRedirects = false;
  auto res = net::HttpClient(opts).send(std::move(req));
  if (!res) return {0, res.error().text()};
  Page p{(*res)->status(), (*res)->readAll(16 << 20).value_or("")};
  p.setCookie = (*res)->header("Set-Cookie").value_or("");
  p.location = (*res)->header("Location").value_or("");
  return p;
}

// The examples project deployed to a fresh platform at full speed.
struct DeployedShop {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir = box.work / "shop";
  Outcome deploy;

  DeployedShop() {
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    box.env["TESS_TOKEN"] = lp.token();
    platformRequest(lp, "PUT", "/_admin/simulation",
                    R"({"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":0})");
    deploy = box.tess({"deploy", "--endpoint", lp.url(), "--yes"}, {.cwd = dir});
  }
};

TEST(Pages, EveryLinkTheClientPrintsAnswers) {
  REQUIRE_PLATFORM();
  DeployedShop s;
  ASSERT_EQ(s.deploy.exitCode, 0) << s.deploy.all();
  std::vector<std::string> links;
  std::regex url(std::regex_replace(s.lp.url(), std::regex(R"([.])"), R"(\.)") + R"([A-Za-z0-9/_.~%?&=+:-]*)");
  for (std::sregex_iterator it(s.deploy.out.begin(), s.deploy.out.end(), url), end; it != end; ++it)
    if (std::string link = it->str(); !link.contains("/_endpoints/")) {
      while (link.ends_with(".")) link.pop_back();  // the end of a sentence
      links.push_back(link);
    }
  ASSERT_GE(links.size(), 2u) << s.deploy.out;  // the application and the revision

  // A failed build prints a failure page.
  std::ofstream(s.dir / "web" / "Dockerfile", std::ios::app) << "RUN false\n";
  auto failed = s.box.tess({"deploy", "--endpoint", s.lp.url(), "--yes", "--deployment", "broken"}, {.cwd = s.dir});
  std::smatch failure;
  std::string failedText = failed.all();
  ASSERT_TRUE(std::regex_search(failedText, failure, std::regex(R"(/failures/BF-[0-9A-F]+)"))) << failedText;
  links.push_back(failure.str());
  links.push_back("/billing/local");
  links.push_back("/settings/api-tokens?label=laptop%20(tess)");
  links.push_back("/");

  for (auto& link : links) {
    auto signedIn = getPage(s.lp, link, s.lp.token());
    EXPECT_EQ(signedIn.status, 200) << link << "\n" << signedIn.body;
    EXPECT_TRUE(has(signedIn.body, "<h1>")) << link;
    EXPECT_EQ(getPage(s.lp, link, "").status, 401) << link;
    EXPECT_EQ(getPage(s.lp, link, "not-a-token").status, 401) << link;
  }

  // A first visit with the token moves it into a cookie scripts cannot read, and
  // the address loses it.
  auto first = getPage(s.lp, "/settings/api-tokens?label=x&token=" + s.lp.token(), "");
  EXPECT_EQ(first.status, 303);
  EXPECT_EQ(first.location, "/settings/api-tokens?label=x");
  EXPECT_EQ(first.setCookie, "tessary_token=" + s.lp.token() + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST(Pages, NoPageShowsASecret) {
  REQUIRE_PLATFORM();
  DeployedShop s;
  ASSERT_EQ(s.deploy.exitCode, 0) << s.deploy.all();
  std::string secretValue = s.box.read("shop/secrets/api_key.txt");
  while (!secretValue.empty() && (secretValue.back() == '\n' || secretValue.back() == '\r')) secretValue.pop_back();
  ASSERT_FALSE(secretValue.empty());

  // A token minted from the page is shown once, on the answer to the form.
  net::Request mint;
  mint.method = "POST";
  mint.url = s.lp.url() + "/settings/api-tokens";
  mint.headers = {{"Cookie", "tessary_token=" + s.lp.token()},
                  {"Content-Type", "application/x-www-form-urlencoded"}};
  mint.body = net::stringBody("label=laptop+%28tess%29&organization=local&ttl_days=0");
  auto minted = net::HttpClient().send(std::move(mint));
  ASSERT_TRUE(minted);
  std::string mintedPage = (*minted)->readAll(1 << 20).value_or("");
  EXPECT_EQ((*minted)->status(), 201) << mintedPage;
  std::smatch secret;
  ASSERT_TRUE(std::regex_search(mintedPage, secret, std::regex(R"(tess_[0-9a-f]{48})"))) << mintedPage;

  std::string tree = getPage(s.lp, "/", s.lp.token()).body;
  std::string app = getPage(s.lp, "/apps/shop", s.lp.token()).body;
  std::smatch revision;
  ASSERT_TRUE(std::regex_search(app, revision, std::regex(R"(/apps/shop/deployments/rev_[0-9a-f]+)")));
  for (const std::string& path : {std::string("/"), std::string("/apps/shop"), revision.str(),
                                  std::string("/billing/local"), std::string("/settings/api-tokens")}) {
    std::string body = getPage(s.lp, path, s.lp.token()).body;
    EXPECT_FALSE(has(body, secretValue)) << path;
    EXPECT_FALSE(has(body, s.lp.token())) << path;
    EXPECT_FALSE(has(body, secret.str())) << path;
  }
  EXPECT_TRUE(has(getPage(s.lp, "/settings/api-tokens", s.lp.token()).body, "laptop (tess)"));
}

TEST(Pages, TheRevisionPageFollowsTheRevisionInABrowser) {
  REQUIRE_PLATFORM();
  if (!HeadlessBrowser::find()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
  LocalPlatform lp;
  ASSERT_EQ(platformRequest(lp, "POST", "/cli/applications", R"({"slug":"shop","organization":"local"})").status, 201);
  // Slow enough that the page opens before the revision runs.
  platformRequest(lp, "PUT", "/_admin/simulation",
                  R"({"queueMs":2500,"stepMs":800,"builtMs":500,"rolloutMs":1500,"healthyAfterMs":0})");
  auto rev = platformRequest(lp, "POST", "/_admin/revisions",
                             R"({"app":"shop","org":"local","deployment":"main",
                                 "services":[{"name":"web","dockerfile":"FROM alpine\nRUN make\n","ports":[8080]}]})");
  ASSERT_EQ(rev.status, 201) << rev.body;
  std::string url = rev.json()["url"];

  HeadlessBrowser browser;
  ASSERT_TRUE(browser.open(url + "?token=" + lp.token())) << "chromium did not answer";
  std::vector<std::string> seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
  bool marked = false;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = browser.evaluate("document.getElementById('status') && document.getElementById('status').textContent");
    if (status.is_string()) {
      // Set once the page is there; a reload would lose it.
      if (!marked) marked = browser.evaluate("window.tessMarker = 'kept'") == "kept";
      if (seen.empty() || seen.back() != status.get<std::string>()) seen.push_back(status);
      if (seen.back() == "running") break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(seen.empty()) << "the page never showed a status";
  EXPECT_NE(seen.front(), "running") << "the page opened after the revision ran";
  EXPECT_EQ(seen.back(), "running") << ::testing::PrintToString(seen);
  EXPECT_EQ(browser.evaluate("window.tessMarker"), "kept") << "the page was reloaded";
  EXPECT_EQ(browser.evaluate("document.getElementById('verdict').textContent"), "Deployment #1 is running.");
  auto endpoint = browser.evaluate("document.querySelector('#endpoints a') && document.querySelector('#endpoints a').href");
  EXPECT_TRUE(endpoint.is_string() && has(endpoint.get<std::string>(), "/_endpoints/")) << endpoint;
  fs::path shot = fs::path(TESS_PAGE_SHOTS) / "revision-running.png";
  EXPECT_TRUE(browser.screenshot(shot)) << shot;
}

}  // namespace
}  // namespace tess::e2e
