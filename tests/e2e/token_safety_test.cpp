// A token is never reported as shown, stored or revoked unless it was: standard
// output that fails, answers that lack what the command needs, rotating the token in
// use, and `tess login --token`.
#include <gtest/gtest.h>

#include <regex>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

std::string storePath(const Sandbox& box) { return (box.home / ".config" / "tess" / "credentials.json").string(); }

struct AccountBox {
  Sandbox box;
  LocalPlatform lp;

  Outcome tess(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"--endpoint", lp.url()});
    return box.tess(std::move(args), opts);
  }
  // Standard output into a full disk.
  Outcome tessIntoFullDisk(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" >/dev/full", TESS_BIN, "--endpoint", lp.url()});
    return box.run("/bin/sh", std::move(args), opts);
  }
  std::string mint(const std::string& label) {
    auto o = tess({"--token", lp.token(), "token", "create", "--label", label, "--unscoped"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return o.out.substr(0, o.out.find('\n'));
  }
  // id and state ("live" or "revoked") of the token with this label, as listed.
  std::pair<std::string, std::string> listed(const std::string& label, size_t nth = 0) {
    auto o = tess({"--token", lp.token(), "token", "list"});
    std::regex row("(tok_[0-9a-f]+)  " + label + " +\\S+ +[0-9a-f]{4}  (live|revoked)");
    size_t i = 0;
    for (std::sregex_iterator it(o.out.begin(), o.out.end(), row), end; it != end; ++it, ++i)
      if (i == nth) return {(*it)[1], (*it)[2]};
    return {};
  }
  void fault(const std::string& json) { ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", json).status, 204); }
};

TEST(TokenSafety, OutputThatNeverArrivedFailsTheCommand) {
  AccountBox a;
  auto created = a.tessIntoFullDisk({"--token", a.lp.token(), "token", "create", "--label", "ci", "--unscoped"});
  EXPECT_EQ(created.exitCode, 1);
  auto [id, state] = a.listed("ci");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(state, "live");
  EXPECT_EQ(created.err, "tess: could not write the token to standard output: no space left on device \u2014 token " +
                             id + " was minted and is live; revoke it with `tess token revoke " + id + "`\n");

  // Every command whose output is data.
  for (std::vector<std::string> args : {std::vector<std::string>{"version"}, {"--token", a.lp.token(), "whoami"},
                                        {"--token", a.lp.token(), "token", "list"}}) {
    auto o = a.tessIntoFullDisk(args);
    EXPECT_EQ(o.exitCode, 1) << args.back();
    EXPECT_EQ(o.err, "tess: could not write to standard output: no space left on device\n") << args.back();
  }
}

TEST(TokenSafety, RotateRevokesTheOldOnlyOnceTheNewWasWritten) {
  AccountBox a;
  std::string old = a.mint("ci");
  std::string oldID = a.listed("ci").first;
  auto o = a.tessIntoFullDisk({"--token", a.lp.token(), "token", "rotate", oldID});
  EXPECT_EQ(o.exitCode, 1);
  auto fresh = a.listed("ci", 1);
  EXPECT_EQ(fresh.second, "revoked");
  EXPECT_EQ(o.err, "tess: could not write the token to standard output: no space left on device \u2014 the "
                   "replacement " +
                       fresh.first + " was revoked again and " + oldID + " stays live\n");
  EXPECT_EQ(a.listed("ci").second, "live");
  EXPECT_EQ(a.tess({"--token", old, "whoami"}).exitCode, 0);
}

// A minted secret is a token like any other source's: one holding an escape sequence
// (OSC 52 sets the clipboard of whoever reads it on a terminal) is never printed or
// stored. create revokes it; rotate revokes the replacement and keeps the old token.
TEST(TokenSafety, AMintedSecretThatIsNoTokenIsRevokedAndNeverShown) {
  AccountBox a;
  const std::string evil = "tok\x1b]52;c;aGVsbG8=\x07";
  // The platform's answer names a token that exists, so that its revocation shows.
  auto answerWith = [&](const std::string& id) {
    nlohmann::json body{{"id", id}, {"label", "ci"}, {"token", evil}};
    a.fault(nlohmann::json{{"method", "POST"}, {"path", "/cli/tokens"}, {"status", 201}, {"body", body.dump()}}.dump());
  };
  const std::string refusal =
      "tess: refusing the API token from the platform's answer to the mint: it holds a control character \u2014 ";

  a.mint("planted");
  std::string planted = a.listed("planted").first;
  answerWith(planted);
  auto created = a.tess({"--token", a.lp.token(), "token", "create", "--label", "ci", "--unscoped"});
  EXPECT_EQ(created.exitCode, 1);
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(created.err, refusal + "it was not shown, and token " + planted + " was revoked\n");
  EXPECT_EQ(a.listed("planted").second, "revoked");

  ASSERT_EQ(a.tess({"login"}, {.input = a.mint("laptop") + "\n"}).exitCode, 0);
  std::string stored = a.box.read(storePath(a.box));
  std::string laptop = a.listed("laptop").first;
  a.mint("spare");
  std::string spare = a.listed("spare").first;
  answerWith(spare);
  auto rotated = a.tess({"token", "rotate", laptop});
  EXPECT_EQ(rotated.exitCode, 1);
  EXPECT_EQ(rotated.out, "");
  EXPECT_EQ(rotated.err,
            refusal + "the replacement " + spare + " was revoked again and " + laptop + " stays live\n");
  EXPECT_EQ(a.listed("laptop").second, "live");
  EXPECT_EQ(a.listed("spare").second, "revoked");
  EXPECT_EQ(a.box.read(storePath(a.box)), stored);
  EXPECT_FALSE(has(created.all() + rotated.all(), "\x1b"));
}

TEST(TokenSafety, AnswersWithoutTheFieldsTheCommandNeedsChangeNothing) {
  AccountBox a;
  std::string id = (a.mint("ci"), a.listed("ci").first);
  struct Case {
    std::string fault;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {R"({"method":"POST","path":"/cli/tokens","status":201,"body":"{\"id\":\"tok_1\"}"})",
       {"token", "create", "--label", "x", "--unscoped"},
       "tess: the answer to POST /cli/tokens has no \"token\"\n"},
      {R"({"method":"DELETE","path":"/cli/tokens/*","status":200,"body":"{}"})",
       {"token", "revoke", id},
       "tess: the answer to DELETE /cli/tokens/" + id + " has no \"revoked\"\n"},
      {R"({"method":"GET","path":"/cli/me","status":200,"body":"{}"})", {"whoami"},
       "tess: the answer to GET /cli/me has no \"username\"\n"},
      {R"({"method":"GET","path":"/cli/tokens","status":200,"body":"{}"})", {"token", "list"},
       "tess: the answer to GET /cli/tokens has no \"tokens\"\n"},
  };
  for (auto& c : cases) {
    a.fault(c.fault);
    std::vector<std::string> args = {"--token", a.lp.token()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = a.tess(args);
    EXPECT_EQ(o.exitCode, 1) << c.fault;
    EXPECT_EQ(o.out, "") << c.fault;
    EXPECT_EQ(o.err, c.err);
  }

  // The device flow's approval without a token leaves the stored token alone.
  ASSERT_EQ(a.tess({"login"}, {.input = a.lp.token() + "\n"}).exitCode, 0);
  std::string stored = a.box.read(storePath(a.box));
  a.fault(R"({"method":"POST","path":"/cli/auth/token","status":200,"body":"{\"label\":\"x\"}"})");
  auto device = a.tess({"login", "--device", "--no-browser"});
  EXPECT_EQ(device.exitCode, 1);
  EXPECT_TRUE(device.err.ends_with("tess: polling for approval: the answer to POST /cli/auth/token has no \"token\"\n"))
      << device.err;
  EXPECT_EQ(a.box.read(storePath(a.box)), stored);
}

TEST(TokenSafety, RotatingTheTokenInUse) {
  AccountBox a;
  // Signed in with a token of its own, from the store.
  std::string laptop = a.mint("laptop");
  auto login = a.tess({"--token", laptop, "login"});
  ASSERT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(login.out, "Token saved for " + a.lp.url() + " (" + storePath(a.box) + ")\nSigned in to " + a.lp.url() +
                           " as Local Developer <dev@localhost>\n");
  std::string id = a.listed("laptop").first;

  // The store takes the new token in place of the old, which is then revoked.
  auto rotated = a.tess({"token", "rotate", id});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  std::string fresh = rotated.out.substr(0, rotated.out.find('\n'));
  EXPECT_NE(rotated.err.find("Stored it for " + a.lp.url() + " in place of " + id + "\n"), std::string::npos)
      << rotated.err;
  EXPECT_NE(a.box.read(storePath(a.box)).find(fresh), std::string::npos);
  EXPECT_EQ(a.tess({"whoami"}).exitCode, 0);
  EXPECT_EQ(a.tess({"--token", laptop, "whoami"}).exitCode, 1);

  // From a variable the new token cannot take the old one's place: refused unless --yes.
  std::string freshID = a.listed("laptop", 1).first;
  auto refused = a.tess({"token", "rotate", freshID}, {.env = {{"TESS_TOKEN", fresh}}});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "tess: " + freshID +
                             " is the token this command is authenticated with (from $TESS_TOKEN); rotating it "
                             "revokes it, which would lock this box out. Pass --yes to do it anyway\n");
  EXPECT_EQ(a.tess({"whoami"}, {.env = {{"TESS_TOKEN", fresh}}}).exitCode, 0);

  // Revoking the stored token in use (with --yes) takes it out of the store too.
  auto revoked = a.tess({"--yes", "token", "revoke", freshID});
  EXPECT_EQ(revoked.exitCode, 0) << revoked.err;
  EXPECT_EQ(revoked.err, "Removed the revoked token for " + a.lp.url() + " from " + storePath(a.box) + "\n");
  EXPECT_EQ(a.box.read(storePath(a.box)).find(fresh), std::string::npos);
}

// Every way of signing in asks the platform whose token it is before storing it: a
// rejected one leaves the store as it was, and says how to try again.
TEST(TokenSafety, LoginRefusesARejectedToken) {
  AccountBox a;
  ASSERT_EQ(a.tess({"--token", a.lp.token(), "login"}).exitCode, 0);
  const std::string stored = a.box.read(storePath(a.box));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input, fault, err;
  } cases[] = {
      {"piped", {"login"}, "wrongtoken\n", "",
       "tess: " + a.lp.url() + " rejected the pasted token: nothing was saved\ncopy the whole token from " +
           a.lp.url() + "/settings/api-tokens and run `tess login` again\n"},
      {"--token", {"--token", "wrong-token", "login"}, "", "",
       "tess: " + a.lp.url() +
           " rejected the token given with --token: nothing was saved\npass a valid one, or run `tess login` "
           "without --token to paste one\n"},
      {"device", {"login", "--device", "--no-browser"}, "",
       R"({"method":"POST","path":"/cli/auth/token","status":200,"body":"{\"token\":\"tess_revoked\"}"})",
       "tess: " + a.lp.url() +
           " rejected the token the device authorization gave: nothing was saved\nrun `tess login --device` again\n"},
  };
  for (auto& c : cases) {
    if (!c.fault.empty()) a.fault(c.fault);
    auto o = a.tess(c.args, {.input = c.input});
    EXPECT_EQ(o.exitCode, 1) << c.name;
    EXPECT_TRUE(o.err.ends_with(c.err)) << c.name << ": " << o.err;
    EXPECT_EQ(o.out.find("Token saved"), std::string::npos) << c.name;
    EXPECT_EQ(a.box.read(storePath(a.box)), stored) << c.name;
  }

  // A good pasted token ends with whose it is.
  auto good = a.tess({"login"}, {.input = a.mint("pasted") + "\n"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  EXPECT_TRUE(good.out.ends_with("Signed in to " + a.lp.url() + " as Local Developer <dev@localhost>\n")) << good.out;
  EXPECT_NE(a.box.read(storePath(a.box)), stored);

  // A platform that cannot say whose a token is (no /cli/me) gets it stored unchecked.
  a.fault(R"({"kind":"answer","path":"/cli/me","status":404,"times":-1})");
  auto old = a.tess({"login"}, {.input = a.lp.token() + "\n"});
  EXPECT_EQ(old.exitCode, 0) << old.err;
  EXPECT_EQ(old.err, "warning: " + a.lp.url() +
                         " cannot say whose token this is (it has no /cli/me): storing it unchecked\n");
  EXPECT_EQ(a.box.read(storePath(a.box)), stored);
}

}  // namespace
}  // namespace tess::e2e
