// Signing in as a user does it: login with a pasted token or the device flow against
// tessary-local, whoami, and the token commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

using namespace std::chrono_literals;
using tess::e2e::LocalPlatform;
using tess::e2e::Outcome;
using tess::e2e::Sandbox;

namespace {

// A status of 0 with an empty body means no usable answer: the URL did not match, the connection
// failed, or the reply was 12 bytes or shorter.
struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One plain HTTP/1.1 exchange with the local platform, the way a script (or a
// browser's form) would talk to it.
HttpAnswer http(const std::string& baseURL, const std::string& method, const std::string& target,
                const std::string& body = "", const std::string& contentType = "",
                const std::string& bearer = "") {
  std::smatch m;
  // Only a dotted IPv4 host with a port matches, so a base URL that names its host, such as
  // localhost, makes the function return the empty answer before any socket is opened.
  std::regex re("http://([0-9.]+):([0-9]+)");
  if (!std::regex_search(baseURL, m, re)) return {};
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The second capture is the port digits and the first is the address, which inet_pton turns into
  // binary form just below.
  addr.sin_port = htons(uint16_t(std::stoi(m[2])));
  ::inet_pton(AF_INET, m[1].str().c_str(), &addr.sin_addr);
  // A refused or failed connect closes the socket and returns the zero-status answer, so callers
  // see status 0 rather than an error.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  // Connection: close makes the server end the connection after its reply, and that end is the
  // only thing that stops the read loop below. Content-Length is sent even for a GET, where it is
  // 0.
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + m[1].str() + ":" + m[2].str() +
                    "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
  if (!bearer.empty()) req += "Authorization: Bearer " + bearer + "\r\n";
  req += "\r\n" + body;
  (void)!::write(fd, req.data(), req.size());
  // Reads until the peer closes (read returns 0) or an error (negative), appending every chunk, so
  // the whole reply, headers included, ends up in raw.
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) raw.append(buf, size_t(n));
  ::close(fd);
  HttpAnswer a;
  // The status code is taken from fixed columns of the status line: in "HTTP/1.1 403 Forbidden",
  // substr(9, 3) is "403".
  if (raw.size() > 12) a.status = std::stoi(raw.substr(9, 3));
  // The body is everything after the first blank line, taken as is; a reply with no blank line
  // leaves the body empty.
  if (auto p = raw.find("\r\n\r\n"); p != std::string::npos) a.body = raw.substr(p + 4);
  return a;
}

// Returns the pattern's first capture group, or an empty string when nothing matches, so every
// pattern passed here needs one group.
std::string firstMatch(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

// Waits for a code to appear on the server, as a person reads it off the terminal.
std::string pendingUserCode(const LocalPlatform& lp) {
  // 300 tries at 50 ms apart give the CLI roughly 15 seconds, plus request time, to ask the server
  // for a code.
  for (int i = 0; i < 300; ++i) {
    auto a = http(lp.url(), "GET", "/_admin/device-authorizations", "", "", lp.token());
    // Only a code whose state is "pending" matches, and the pattern expects the JSON fields in the
    // order user_code, host, state; a code already decided is skipped.
    std::string code = firstMatch(a.body, R"re("user_code":"([A-Z-]+)","host":"[^"]*","state":"pending")re");
    if (!code.empty()) return code;
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

// Decides a code through the /device page, as the browser's form does.
HttpAnswer decide(const LocalPlatform& lp, const std::string& userCode, const std::string& action) {
  // The page is fetched first because the POST must carry the page's form_token; without it the
  // server answers 403, as the device-flow test checks.
  auto page = http(lp.url(), "GET", "/device?user_code=" + userCode);
  // If the page holds no form_token, the empty string is sent and the decision is expected to be
  // refused.
  std::string formToken = firstMatch(page.body, R"re(name="form_token" value="([0-9a-f]+)")re");
  return http(lp.url(), "POST", "/device", "user_code=" + userCode + "&action=" + action + "&form_token=" + formToken,
              "application/x-www-form-urlencoded");
}

// The credential store lives under the sandbox's HOME, so each Sandbox starts with no stored
// token.
std::string storePath(const Sandbox& box) { return (box.home / ".config" / "tess" / "credentials.json").string(); }

// Mints a token with the bootstrap token and returns its secret.
std::string mint(Sandbox& box, const LocalPlatform& lp, std::vector<std::string> args) {
  // Authenticates with the platform's bootstrap token; the caller's flags follow "token create".
  std::vector<std::string> full = {"--endpoint", lp.url(), "--token", lp.token(), "token", "create"};
  full.insert(full.end(), args.begin(), args.end());
  auto o = box.tess(full);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  // The secret is the first line of standard output; with no newline, the whole output is
  // returned.
  return o.out.substr(0, o.out.find('\n'));
}

}  // namespace

TEST(Login, PipedTokenIsStoredUnderTheNormalisedEndpoint) {
  LocalPlatform lp;
  Sandbox box;
  // The endpoint has a trailing slash and the token is padded with spaces, so both must be
  // normalised: the store key below has no slash and the saved token no spaces.
  auto o = box.tess({"--endpoint", lp.url() + "/", "login"}, {.input = "  " + lp.token() + "  \n"});
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("Create an API token at:\n\n    " + lp.url() + "/settings/api-tokens"), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("Paste your token: \n"), std::string::npos);
  // The confirmation repeats the endpoint as the user typed it, slash included, while the file
  // below keys it without the slash.
  EXPECT_NE(o.out.find("Token saved for " + lp.url() + "/ (" + storePath(box) + ")\n"), std::string::npos) << o.out;
  // Never opened a browser without a terminal, never echoed the token.
  EXPECT_EQ(o.all().find("couldn't open a browser"), std::string::npos);
  // The token must appear in neither standard output nor standard error.
  EXPECT_EQ(o.all().find(lp.token()), std::string::npos);

  // The whole file is compared byte for byte, so indentation, key order and the final newline are
  // all part of what is checked.
  EXPECT_EQ(box.read(storePath(box)), "{\n  \"tokens\": {\n    \"" + lp.url() + "\": \"" + lp.token() + "\"\n  }\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(storePath(box).c_str(), &st), 0);
  // The store is readable only by its owner (0600) and its directory only by its owner (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((box.home / ".config" / "tess").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Written with capitals, found in lower case.
  std::string upper = lp.url();
  // Upper-cases the scheme "http", so whoami must still find the token saved under the lower-case
  // key, while it prints the endpoint as given.
  upper.replace(0, 4, "HTTP");
  auto who = box.tess({"--endpoint", upper, "whoami"});
  EXPECT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(who.out, "Local Developer <dev@localhost>\ntoken:    bootstrap (from the credential store)\nendpoint: " +
                         upper + "\n");
}

TEST(Login, EmptyInputAndDamagedStore) {
  Sandbox box;
  // Nothing listens on this address. The errors expected here come from reading standard input,
  // which is closed in this call.
  auto closed = box.tess({"--endpoint", "http://127.0.0.1:9", "login"});
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.err, "tess: no token entered (standard input ended)\n");
  // The prompt's line is ended before the error comes.
  EXPECT_TRUE(closed.out.ends_with("Paste your token: \n")) << closed.out;
  // Input that is only whitespace counts as no token, with a message that lacks "(standard input
  // ended)".
  auto blank = box.tess({"--endpoint", "http://127.0.0.1:9", "login"}, {.input = "   \n"});
  EXPECT_EQ(blank.err, "tess: no token entered\n");

  // Login replacing a damaged store is tried in trust_test.cpp.
  box.write(storePath(box), "{not json");
  // A damaged store does not stop a command that has its token from elsewhere.
  LocalPlatform lp;
  // TESS_TOKEN supplies the token, so the unreadable store left in HOME must not make whoami fail.
  auto who = box.tess({"--endpoint", lp.url(), "whoami"}, {.env = {{"TESS_TOKEN", lp.token()}}});
  EXPECT_EQ(who.exitCode, 0) << who.err;
}

TEST(Login, DeviceFlowApprovedThenWhoamiNamesTheAccount) {
  // A one-second poll interval keeps the device flow short.
  LocalPlatform lp({"--device-interval", "1"});
  Sandbox box;
  // Login blocks while it polls, so it runs on another thread while this one plays the person
  // approving; the lambda captures box and lp by reference, and both outlive run.get().
  auto run = std::async(std::launch::async, [&] {
    // A PATH with no programs makes opening the browser fail, which the output must report in one
    // line and then go on.
    return box.tess({"--endpoint", lp.url(), "login", "--device"}, {.env = {{"PATH", "/nonexistent"}}});
  });
  std::string code = pendingUserCode(lp);
  ASSERT_FALSE(code.empty()) << lp.log();
  // The page refuses a decision that does not come from it.
  auto forged = http(lp.url(), "POST", "/device", "user_code=" + code + "&action=approve",
                     "application/x-www-form-urlencoded");
  // A POST that carries neither the page's form_token nor a bearer token is refused with 403.
  EXPECT_EQ(forged.status, 403);
  auto approved = decide(lp, code, "approve");
  EXPECT_EQ(approved.status, 200) << approved.body;
  Outcome o = run.get();
  ASSERT_EQ(o.exitCode, 0) << o.err;
  EXPECT_NE(o.out.find("Go to:\n\n    " + lp.url() + "/device\n\nand enter code:\n\n    " + code + "\n\n"),
            std::string::npos)
      << o.out;
  // No browser on this PATH: one line, and the flow goes on.
  EXPECT_NE(o.out.find("(couldn't open a browser: exec: \"xdg-open\": executable file not found in $PATH)\n"),
            std::string::npos)
      << o.out;
  // Standard error is compared exactly: the waiting line, then the single status line, and nothing
  // else.
  EXPECT_EQ(o.err, "Waiting for approval\u2026\n[T\u283FS] ok Approved\n");
  EXPECT_NE(o.out.find("Token saved for " + lp.url()), std::string::npos);

  auto who = box.tess({"--endpoint", lp.url(), "whoami"});
  ASSERT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(who.out.substr(0, who.out.find('\n')), "Local Developer <dev@localhost>");
  // The device flow saves a token of its own, shown as "(tess)" rather than the bootstrap token
  // the first login test sees.
  EXPECT_NE(who.out.find(" (tess) (from the credential store)\n"), std::string::npos) << who.out;
}

TEST(Login, DeviceFlowApprovedByAScriptHoldingAToken) {
  LocalPlatform lp({"--device-interval", "1"});
  Sandbox box;
  auto run = std::async(std::launch::async,
                        [&] { return box.tess({"--endpoint", lp.url(), "login", "--device", "--no-browser"}); });
  std::string code = pendingUserCode(lp);
  ASSERT_FALSE(code.empty());
  // A bearer token the platform does not know gets 401.
  auto wrong = http(lp.url(), "POST", "/device", "user_code=" + code + "&action=approve",
                    "application/x-www-form-urlencoded", "not-a-token");
  EXPECT_EQ(wrong.status, 401);
  // With a valid bearer token the approval needs no form_token and no visit to the page.
  auto approved = http(lp.url(), "POST", "/device", "user_code=" + code + "&action=approve",
                       "application/x-www-form-urlencoded", lp.token());
  EXPECT_EQ(approved.status, 200) << approved.body;
  Outcome o = run.get();
  EXPECT_EQ(o.exitCode, 0) << o.err;
  // The code is used up.
  EXPECT_EQ(http(lp.url(), "GET", "/device?user_code=" + code).status, 404);
}

TEST(Login, DeviceFlowEndings) {
  struct Case {
    std::string name;
    std::vector<std::string> serverArgs;
    // A non-empty fault makes every poll of /cli/auth/token answer 400 with this body instead of
    // the server's own.
    std::string fault;  // scripted answer of the poll, or empty
    bool deny;
    std::string line, error;
  } cases[] = {
      {"denied", {"--device-interval", "1"}, "", true, "[T\u283FS] FAIL Denied\n", "tess: device authorization was denied\n"},
      {"expired", {"--device-interval", "1"}, R"({"status":"expired"})", false, "[T\u283FS] FAIL Expired\n",
       "tess: device authorization expired before it was approved; run `tess login --device` again\n"},
      {"timed out", {"--device-interval", "1", "--device-expires-in", "2"}, "", false, "[T\u283FS] FAIL Timed out\n",
       "tess: timed out waiting for device authorization to be approved\n"},
      {"slow down", {"--device-interval", "1"}, R"({"status":"slow_down"})", false,
       "[T\u283FS] FAIL Device authorization failed\n", "tess: polling for approval: {\"status\":\"slow_down\"}\n"},
  };
  for (auto& c : cases) {
    LocalPlatform lp(c.serverArgs);
    Sandbox box;
    if (!c.fault.empty()) {
      // Embeds the case's JSON as a JSON string: each quote is escaped, so {"status":"expired"}
      // becomes "{\"status\":\"expired\"}". Only quotes are escaped.
      std::string fault = R"({"kind":"answer","method":"POST","path":"/cli/auth/token","status":400,"body":)" +
                          std::string("\"") + std::regex_replace(c.fault, std::regex("\""), "\\\"") + "\"}";
      ASSERT_EQ(http(lp.url(), "POST", "/_admin/faults", fault, "application/json", lp.token()).status, 204);
    }
    auto run = std::async(std::launch::async,
                          [&] { return box.tess({"--endpoint", lp.url(), "login", "--device", "--no-browser"}); });
    // Only the denied case needs a decision; the other cases end through the scripted answer or
    // the short expiry.
    if (c.deny) {
      std::string code = pendingUserCode(lp);
      ASSERT_FALSE(code.empty());
      EXPECT_EQ(decide(lp, code, "deny").status, 200);
    }
    Outcome o = run.get();
    EXPECT_EQ(o.exitCode, 1) << c.name;
    // Only the end of standard error is compared, so the waiting line before it may vary.
    EXPECT_TRUE(o.err.ends_with(c.line + c.error)) << c.name << ": " << o.err;
    // A flow that ends in failure must leave no credential store behind.
    EXPECT_FALSE(std::filesystem::exists(storePath(box))) << c.name;
  }
}

TEST(Login, CtrlCDuringTheDeviceWaitEndsWithOneLine) {
  LocalPlatform lp({"--device-interval", "1"});
  Sandbox box;
  // The harness sends SIGINT once standard error shows "Waiting for approval", that is, while the
  // client is polling.
  auto o = box.tess({"--endpoint", lp.url(), "login", "--device", "--no-browser"},
                    {.signal = SIGINT, .signalWhenErr = "Waiting for approval"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err, "Waiting for approval\u2026\ntess: interrupted\n");
}

TEST(Whoami, NamesWhereTheTokenCameFrom) {
  LocalPlatform lp;
  Sandbox box;
  // A fresh sandbox has no store, no TESS_TOKEN and no .tess.yml, so every source of a token is
  // absent.
  auto none = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "tess: no API token for " + lp.url() +
                          ": run `tess login`, pass --token, set $TESS_TOKEN, or put `token:` in .tess.yml\n");

  auto env = box.tess({"--endpoint", lp.url(), "whoami"}, {.env = {{"TESS_TOKEN", lp.token()}}});
  EXPECT_NE(env.out.find("token:    bootstrap (from $TESS_TOKEN)\n"), std::string::npos) << env.out << env.err;
  auto flag = box.tess({"--endpoint", lp.url(), "--token", lp.token(), "whoami"});
  EXPECT_NE(flag.out.find("(from --token)"), std::string::npos) << flag.err;
  // From here on .tess.yml holds the token, so the next whoami has only the project file as its
  // source.
  box.write(".tess.yml", "token: " + lp.token() + "\n");
  auto file = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_NE(file.out.find("(from .tess.yml)"), std::string::npos) << file.err;

  // --token is chosen over the .tess.yml token written above, and the message names --token as the
  // source that was rejected.
  auto bad = box.tess({"--endpoint", lp.url(), "--token", "wrong", "whoami"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.err, "tess: invalid or revoked token\nthe platform rejected the token given with --token: pass a valid one\n");
}

TEST(Token, CreateScopesFollowTheProjectFileAndFlags) {
  LocalPlatform lp;
  Sandbox box;
  // Makes the working directory a repository, yet the next create still finds nothing to scope to.
  box.write(".git/HEAD", "ref: refs/heads/main\n");  // a repository: its name is never used
  std::vector<std::string> base = {"--endpoint", lp.url(), "--token", lp.token(), "token", "create", "--label", "ci"};
  auto create = [&](std::vector<std::string> extra) {
    auto args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return box.tess(args);
  };

  auto nothing = create({});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nothing.err, "tess: nothing to scope this token to here: pass --app, --org, or --unscoped explicitly\n");
  auto both = create({"--unscoped", "--organization"});
  EXPECT_EQ(both.err, "tess: --unscoped and --organization are mutually exclusive\n");

  // With a project file naming both an app and an organization, the default scope is the app, and
  // a wider explicit scope adds a note that names the app.
  box.write(".tess.yml", "app: shop\norg: local\n");
  const std::string shown = "This is the only time the token is shown. Store it now.\n";
  struct Case {
    std::vector<std::string> flags;
    std::string scope, note;
  } cases[] = {
      {{}, "app:shop", ""},
      {{"--organization"}, "org:local",
       "note: application \"shop\" was detected here \u2014 scope narrower next time with `tess token create --app "
       "shop` instead of --organization\n"},
      {{"--unscoped"}, "unscoped",
       "note: application \"shop\" was detected here \u2014 scope narrower next time with `tess token create --app "
       "shop` instead of --unscoped\n"},
      // An explicit empty --app counts as none: the organization is next.
      {{"--app", ""}, "org:local", ""},
  };
  for (auto& c : cases) {
    auto o = create(c.flags);
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The secret is the only line on standard output.
    EXPECT_TRUE(std::regex_match(o.out, std::regex("tess_[0-9a-f]+\n"))) << o.out;
    // Standard error is exact: the warning, the label and scope line, then the note or nothing.
    EXPECT_EQ(o.err, shown + "label: ci, scope: " + c.scope + "\n" + c.note);
  }

  box.write(".tess.yml", "org: local\n");
  // With only an organization detected, the note points to --organization instead of --app.
  auto orgOnly = create({"--unscoped"});
  EXPECT_TRUE(orgOnly.err.ends_with(
      "note: organization \"local\" was detected here \u2014 scope narrower next time with `tess token create "
      "--organization` instead of --unscoped\n"))
      << orgOnly.err;

  // The platform's own refusal, in its words.
  auto stranger = box.tess({"--endpoint", lp.url(), "--token", lp.token(), "--org", "elsewhere", "token", "create",
                            "--label", "x"});
  EXPECT_EQ(stranger.err, "tess: could not mint a token: organization \"elsewhere\" not found\n");
}

TEST(Token, ListRevokeAndRotate) {
  LocalPlatform lp;
  Sandbox box;
  std::vector<std::string> as = {"--endpoint", lp.url(), "--token", lp.token()};
  auto tess = [&](std::vector<std::string> args) {
    auto full = as;
    full.insert(full.end(), args.begin(), args.end());
    return box.tess(full);
  };
  // With no tokens minted, list prints a one-line notice rather than an empty table.
  EXPECT_EQ(tess({"token", "list"}).out, "No tokens on " + lp.url() + "\n");

  std::string shared1 = mint(box, lp, {"--label", "shared", "--unscoped"});
  // shared2 gets the same label as shared1 but is scoped to organization local, which is what
  // makes rotate by label ambiguous below.
  std::string shared2 = mint(box, lp, {"--label", "shared", "--org", "local", "--organization"});
  std::string ci = mint(box, lp, {"--label", "ci", "--app", "shop", "--org", "local"});
  auto listed = tess({"token", "ls"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // Each row holds the id, the label and scope padded to fixed widths, four hex characters, and
  // the state; any row of another shape is not counted.
  std::regex row(R"((tok_[0-9a-f]+)  (shared|ci    )  (unscoped |org:local|app:shop )  ([0-9a-f]{4})  live\n)");
  std::vector<std::string> ids;
  for (std::sregex_iterator it(listed.out.begin(), listed.out.end(), row), end; it != end; ++it)
    ids.push_back((*it)[1]);
  ASSERT_EQ(ids.size(), 3u) << listed.out;
  // The four-character column is the last four characters of the token's secret.
  EXPECT_NE(listed.out.find(ci.substr(ci.size() - 4) + "  live"), std::string::npos);

  // Two live tokens share the label: rotate wants the id.
  auto ambiguous = tess({"token", "rotate", "shared"});
  EXPECT_EQ(ambiguous.err,
            "tess: \"shared\" matches more than one live token; use its id instead \u2014 see `tess token list`\n");
  // The rotate that follows expects the org:local token to be the one left, so this relies on the
  // first listed row being shared1, the unscoped one.
  auto revoked = tess({"token", "revoke", ids[0]});
  EXPECT_EQ(revoked.out, "Revoked " + ids[0] + "\n");
  // Now the label names one live token; the new one keeps its scope and label.
  auto rotated = tess({"token", "rotate", "shared"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  EXPECT_TRUE(rotated.err.ends_with("label: shared, scope: org:local\n")) << rotated.err;
  std::string fresh = rotated.out.substr(0, rotated.out.find('\n'));
  // After the rotation the old secret of the rotated token is rejected and the new one works.
  EXPECT_EQ(box.tess({"--endpoint", lp.url(), "--token", shared2, "whoami"}).exitCode, 1);
  EXPECT_EQ(box.tess({"--endpoint", lp.url(), "--token", fresh, "whoami"}).exitCode, 0);
  auto missing = tess({"token", "rotate", "nope"});
  EXPECT_EQ(missing.err, "tess: no token \"nope\" \u2014 see `tess token list`\n");
  auto unknown = tess({"token", "revoke", "tok_missing"});
  EXPECT_EQ(unknown.err, "tess: could not revoke a token: no token \"tok_missing\"\n");

  // Revoking the token in use is refused unless --yes.
  std::string ciID = firstMatch(tess({"token", "list"}).out, R"((tok_[0-9a-f]+)  ci )");
  // The command authenticates with the very token it would revoke, which is refused without --yes.
  auto self = box.tess({"--endpoint", lp.url(), "--token", ci, "token", "revoke", ciID});
  EXPECT_EQ(self.exitCode, 1);
  EXPECT_EQ(self.err, "tess: " + ciID +
                          " is the token this command is authenticated with; revoking it would lock this box out. "
                          "Pass --yes to do it anyway\n");
  auto forced = box.tess({"--endpoint", lp.url(), "--token", ci, "--yes", "token", "revoke", ciID});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  // The forced revoke takes effect: the same token can no longer authenticate.
  EXPECT_EQ(box.tess({"--endpoint", lp.url(), "--token", ci, "whoami"}).exitCode, 1);
}

TEST(Token, OlderPlatformWithoutTheRoutes) {
  LocalPlatform lp;
  Sandbox box;
  std::string fault = R"({"kind":"answer","path":"/cli/tokens","status":404,"times":-1})";
  // The admin API answers 204 when a fault is accepted; any other status stops the test here.
  ASSERT_EQ(http(lp.url(), "POST", "/_admin/faults", fault, "application/json", lp.token()).status, 204);
  auto o = box.tess({"--endpoint", lp.url(), "--token", lp.token(), "token", "list"});
  EXPECT_EQ(o.err, "tess: " + lp.url() + " has no /cli/tokens API \u2014 `tess token` needs a newer platform\n");
  auto who404 = [&] {
    std::string meFault = R"({"kind":"answer","path":"/cli/me","status":404,"times":-1})";
    ASSERT_EQ(http(lp.url(), "POST", "/_admin/faults", meFault, "application/json", lp.token()).status, 204);
  };
  // With /cli/me answering 404, whoami reports the platform as too old rather than the token as
  // invalid.
  who404();
  auto who = box.tess({"--endpoint", lp.url(), "--token", lp.token(), "whoami"});
  EXPECT_EQ(who.err, "tess: " + lp.url() + " has no /cli API \u2014 `tess apps` needs a newer platform\n");

  // Without /cli/me the self-revoke check steps aside and the revoke goes ahead.
  ASSERT_EQ(http(lp.url(), "DELETE", "/_admin/faults", "", "", lp.token()).status, 204);
  std::string own = mint(box, lp, {"--label", "own", "--unscoped"});
  std::string id = firstMatch(box.tess({"--endpoint", lp.url(), "--token", own, "token", "list"}).out,
                              R"((tok_[0-9a-f]+)  own )");
  ASSERT_FALSE(id.empty());
  // The /cli/me fault is added again only now, so that only the revoke meets it.
  who404();
  auto revoke = box.tess({"--endpoint", lp.url(), "--token", own, "token", "revoke", id});
  // The revoke cannot learn which token is in use, and it goes ahead even though the token being
  // revoked is the one it authenticates with.
  EXPECT_EQ(revoke.exitCode, 0) << revoke.err;
  EXPECT_EQ(revoke.out, "Revoked " + id + "\n");
}
