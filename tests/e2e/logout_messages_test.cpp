// `tess logout`, and messages that lead somewhere: a refused token names itself, a
// rate limit says how long to wait, an HTML page is its status and title.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

// The credentials file that tess keeps under the sandbox's HOME.
std::string credentialsOf(const Sandbox& box) {
  return (box.home / ".config" / "tess" / "credentials.json").string();
}

// Writes the file by hand as a map from endpoint to token; the values are not escaped, so they
// must be plain text needing no JSON escaping.
void storeTokens(Sandbox& box, const std::vector<std::pair<std::string, std::string>>& tokens) {
  std::string json = "{\"tokens\": {";
  for (size_t i = 0; i < tokens.size(); ++i)
    json += (i ? ", " : "") + ("\"" + tokens[i].first + "\": \"" + tokens[i].second + "\"");
  box.write(credentialsOf(box), json + "}}\n");
  // As tess itself keeps it: private, so no warning about its mode comes first.
  fs::permissions(fs::path(credentialsOf(box)).parent_path(), fs::perms::owner_all);
  // Directory 0700 and file 0600, so the runs below print only the messages under test.
  fs::permissions(credentialsOf(box), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Logout, RemovesTheStoredTokenOfTheEndpointOrAll) {
  LocalPlatform lp;
  Sandbox box;
  const std::string other = "http://127.0.0.1:9";
  // Two stored tokens: one for this platform and one for an endpoint that logout never contacts.
  storeTokens(box, {{lp.url(), lp.token()}, {other, "elsewhere"}});
  std::string path = credentialsOf(box);

  // The trailing slash still finds the token stored without it, while the message repeats the
  // endpoint as it was given.
  auto one = box.tess({"--endpoint", lp.url() + "/", "logout"});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(one.out, "Removed the token for " + lp.url() + "/ from " + path + "\n");
  // The file is written back with two-space indentation, and only the other endpoint's entry is
  // left.
  EXPECT_EQ(box.read(path), "{\n  \"tokens\": {\n    \"" + other + "\": \"elsewhere\"\n  }\n}\n");
  EXPECT_EQ(box.tess({"--endpoint", lp.url(), "logout"}).out,
            "No token stored for " + lp.url() + " (" + path + ")\n");

  // What is not stored stays, and logout says so.
  auto all = box.tess({"logout", "--all"}, {.env = {{"TESS_TOKEN", "from-the-environment"}}});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "Removed the token for " + other + " from " + path + "\n");
  EXPECT_EQ(all.err, "note: commands still use the token from $TESS_TOKEN\n");
  // The file stays, now holding an empty tokens object.
  EXPECT_EQ(box.read(path), "{\n  \"tokens\": {}\n}\n");
  EXPECT_EQ(box.tess({"logout", "--all"}).out, "No tokens stored (" + path + ")\n");
}

TEST(Logout, RevokeWithdrawsTheTokenOnThePlatformFirst) {
  LocalPlatform lp;
  Sandbox box;
  auto minted = box.tess({"--endpoint", lp.url(), "--token", lp.token(), "token", "create", "--label", "laptop",
                          "--unscoped"});
  ASSERT_EQ(minted.exitCode, 0) << minted.err;
  // The new token is the first line of standard output.
  std::string laptop = minted.out.substr(0, minted.out.find('\n'));
  std::string path = credentialsOf(box);

  // Unreachable: nothing is removed, and the way on is said.
  storeTokens(box, {{"http://127.0.0.1:9", laptop}});
  // Nothing answers on loopback port 9, so the revoke fails, exit is 1 and the stored token is
  // kept.
  auto unreachable = box.tess({"--endpoint", "http://127.0.0.1:9", "logout", "--revoke"});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_NE(unreachable.err.find("it is still stored; run `tess logout --revoke` again, or `tess logout` to only "
                                 "forget it"),
            std::string::npos)
      << unreachable.err;
  EXPECT_NE(box.read(path).find(laptop), std::string::npos);

  storeTokens(box, {{lp.url(), laptop}});
  auto o = box.tess({"--endpoint", lp.url(), "logout", "--revoke"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  // The output names the revoked token by an id of "tok_" followed by hex digits.
  EXPECT_TRUE(std::regex_match(o.out, std::regex("Removed the token for " + lp.url() + " from " + path +
                                                 " and revoked it \\(tok_[0-9a-f]+\\) on the platform\n")))
      << o.out;
  // The revoked token is now refused by the platform.
  EXPECT_EQ(box.tess({"--endpoint", lp.url(), "--token", laptop, "whoami"}).exitCode, 1);

  // A token the platform already refuses is removed all the same.
  storeTokens(box, {{lp.url(), laptop}});
  auto dead = box.tess({"--endpoint", lp.url(), "logout", "--revoke"});
  ASSERT_EQ(dead.exitCode, 0) << dead.err;
  EXPECT_EQ(dead.out, "Removed the token for " + lp.url() + " from " + path + "; the platform already refused it\n");
}

TEST(Messages, RefusedRequestsSayWhatToDo) {
  LocalPlatform lp;
  Sandbox box;
  // The endpoint comes from the environment, so none of the cases needs --endpoint.
  box.env["TESS_ENDPOINT"] = lp.url();
  // A rejected token names where it came from.
  struct TokenCase {
    std::string source;
    std::vector<std::string> args;
    RunOptions opts;
    std::string advice;
  } tokenCases[] = {
      {"flag", {"--token", "wrong", "whoami"}, {}, "the platform rejected the token given with --token: pass a valid one"},
      {"environment", {"whoami"}, {.env = {{"TESS_TOKEN", "wrong"}}},
       "the platform rejected the token in $TESS_TOKEN: set a valid one, or unset it to use the one `tess login` "
       "stores"},
      {"store", {"whoami"}, {}, "the platform rejected the token stored for " + lp.url() +
                                    ": run `tess login` to store a new one"},
  };
  for (auto& c : tokenCases) {
    // Only the store case writes a stored token, and it stays stored for the .tess.yml case that
    // follows.
    if (c.source == "store") storeTokens(box, {{lp.url(), "wrong"}});
    auto o = box.tess(c.args, c.opts);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "tess: invalid or revoked token\n" + c.advice + "\n") << c.source;
  }
  // The project file's token is the one that gets reported even with a wrong token also stored.
  // The file is removed afterwards so later runs do not read it.
  box.write(".tess.yml", "token: wrong\n");
  EXPECT_EQ(box.tess({"whoami"}).err,
            "tess: invalid or revoked token\nthe platform rejected the token under `token:` in .tess.yml: replace "
            "it, or remove it to use the one `tess login` stores\n");
  std::filesystem::remove(box.work / ".tess.yml");

  struct AnswerCase {
    std::string fault;
    std::string err;
  } answers[] = {
      {R"({"path":"/cli/me","status":429,"headers":{"Retry-After":"30"},"body":"{\"error\":\"slow down\"}"})",
       "tess: slow down\nthe platform is limiting requests: wait 30s and try again\n"},
      {R"({"path":"/cli/me","status":429,"body":""})",
       "tess: Too Many Requests (HTTP 429)\nthe platform is limiting requests: wait a little and try again\n"},
      {R"({"path":"/cli/me","status":502,"headers":{"Content-Type":"text/html"},"body":"<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1><hr>nginx</body></html>"})",
       "tess: 502 Bad Gateway from " + lp.url() + "\n"},
      {R"({"path":"/cli/me","status":599,"body":""})", "tess: HTTP 599\n"},
  };
  for (auto& c : answers) {
    // Registers a canned answer for /cli/me on the platform; the admin call itself must answer
    // 204.
    ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", c.fault).status, 204);
    // A valid --token, so the failure comes from the canned answer and not from a refused token.
    auto o = box.tess({"--token", lp.token(), "whoami"});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, c.err);
  }
}

}  // namespace
}  // namespace tess::e2e
