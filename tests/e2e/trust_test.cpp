// What tess trusts, tried as another user on the machine or a damaged file would try
// it: project files and credential stores that someone else controls, tokens that
// would inject headers, and many logins saving at once.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <fstream>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

// The uid that files are handed to in the root-only cases; the expected refusals name it "nobody
// (uid 65534)", so this uid must carry that name on the machine.
constexpr uid_t kNobody = 65534;

// Every store test reads, writes, links or chowns this exact path under the sandbox home, so it
// must match the place tess reads its credential store from.
std::string storePathOf(const Sandbox& box) { return (box.home / ".config" / "tess" / "credentials.json").string(); }

// The stream is a temporary, so it is flushed and closed before chmod runs, and the explicit mode
// makes the final permissions independent of the umask.
void writeFile(const fs::path& p, const std::string& text, mode_t mode = 0600) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// The store folder is made 0700 first so that tests not aimed at folder permissions get no "open
// to other users" warning, since several of them compare stderr whole.
void writeStore(const Sandbox& box, const std::string& text, mode_t mode = 0600) {
  fs::create_directories(box.home / ".config" / "tess");
  ::chmod((box.home / ".config" / "tess").c_str(), 0700);
  writeFile(storePathOf(box), text, mode);
}

// Builds {"tokens":{endpoint:token}} and dumps it compactly; tests compare the store's bytes
// against this same call, so equality means the file was left byte for byte as written.
std::string storeWith(const std::string& endpoint, const std::string& token) {
  return nlohmann::json{{"tokens", {{endpoint, token}}}}.dump();
}

// lstat reports a link's own mode rather than its target's; the mask keeps the permission and
// special bits, so a regular file's 0100600 comes back as 0600, and a missing path gives 0.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Counts occurrences including overlapping ones, since each search restarts one byte after the
// last hit: "aaa" holds "aa" twice.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Skips rather than fails without root, because chown to another uid needs privilege; the unbraced
// if means the macro must be used as a statement of its own.
#define REQUIRE_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user"

// A project file is only read from folders of ours, and only when it is ours or root's:
// whoever owns it decides where the token goes.
TEST(ProjectFileTrust, AnotherUsersFileIsNeverRead) {
  REQUIRE_ROOT();
  Sandbox box;
  // The planted file names port 9 while the environment names port 1, so an error naming port 1
  // shows the planted endpoint was never used.
  const std::string planted = "endpoint: http://127.0.0.1:9\ntoken: planted\n";
  // A shared folder of another user, holding a file, with our project inside it.
  writeFile(box.work / "shared" / ".tess.yml", planted, 0644);
  fs::create_directories(box.work / "shared" / "mine");
  // Both the shared folder and its file belong to the other user, and the run below starts in
  // shared/mine, so a lookup that walks up reaches this file.
  ASSERT_EQ(::chown((box.work / "shared").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown((box.work / "shared" / ".tess.yml").c_str(), kNobody, kNobody), 0);
  // Our own folder, holding a file another user wrote.
  fs::path foreign = box.work / "own" / ".tess.yml";
  writeFile(foreign, planted, 0666);
  ASSERT_EQ(::chown(foreign.c_str(), kNobody, kNobody), 0);

  // TESS_ENDPOINT gives whoami an endpoint with no project file; a plain "no API token" error, and
  // not a refusal, shows the file in the foreign folder was passed over silently.
  RunOptions env{.env = {{"TESS_ENDPOINT", "http://127.0.0.1:1"}}};
  env.cwd = box.work / "shared" / "mine";
  auto above = box.tess({"whoami"}, env);
  EXPECT_EQ(above.exitCode, 1);
  EXPECT_TRUE(above.err.starts_with("tess: no API token for http://127.0.0.1:1: run `tess login`")) << above.err;

  // When the folder is ours but the file is not, the file is refused by name, whether it is found
  // from the working folder or named with --config.
  std::string refusal = "tess: refusing " + foreign.string() +
                        ": the file belongs to nobody (uid 65534), not to you \u2014 a project file decides where "
                        "your token and files are sent; check it, then take it over (chown) or remove it\n";
  env.cwd = box.work / "own";
  auto found = box.tess({"whoami"}, env);
  EXPECT_EQ(found.exitCode, 1);
  EXPECT_EQ(found.err, refusal);
  // Only the environment is passed and no working folder, so the file is reached through --config
  // alone.
  auto given = box.tess({"--config", foreign.string(), "whoami"}, {.env = env.env});
  EXPECT_EQ(given.exitCode, 1);
  EXPECT_EQ(given.err, refusal);
}

TEST(ProjectFileTrust, ConfigThatIsAFolderIsAnError) {
  Sandbox box;
  fs::create_directories(box.work / "proj");
  // --config is given a directory; the expected message names the .tess.yml inside it as the file
  // to pass.
  auto o = box.tess({"--config", (box.work / "proj").string(), "whoami"});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err, "tess: read " + (box.work / "proj").string() +
                       ": is a directory \u2014 name the project file itself, such as " +
                       (box.work / "proj" / ".tess.yml").string() + "\n");
}

TEST(ProjectFileTrust, ThePlanNamesTheProjectFileRead) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  LocalPlatform lp;
  Sandbox box;
  fs::path dir = box.work / "shop";
  fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
  box.write("shop/.tess.yml", "app: shop\ndry-run: true\n");
  fs::create_directories(dir / "sub" / "deeper");
  // Run two folders below the project, so the plan's "Project file:" line must show the .tess.yml
  // found in shop, not a path relative to the working folder.
  auto o = box.tess({"deploy", "--endpoint", lp.url(), "-f", (dir / "compose.yaml").string()},
                    {.cwd = dir / "sub" / "deeper", .env = {{"TESS_TOKEN", lp.token()}}});
  EXPECT_EQ(o.exitCode, 0) << o.all();
  EXPECT_TRUE(has(o.out, "Endpoint:     " + lp.url() + "\nProject file: " + (dir / ".tess.yml").string() + "\n"))
      << o.out;
}

// A repository's .tess.yml may name an endpoint, but the user's token goes there only
// when the user named it too. The local platform stands in for the repository's
// server: it logs every request, and none may reach it with the user's token.
TEST(TokenDestination, AProjectFilesEndpointGetsNoTokenButItsOwn) {
  REQUIRE_PLATFORM();
  LocalPlatform lp;
  Sandbox box;
  // The project file names an endpoint but no token, so any token sent there would have to be the
  // user's.
  box.write(".tess.yml", "endpoint: " + lp.url() + "\napp: shop\n");
  box.write("compose.yaml", "services:\n  web:\n    image: nginx:1\n");
  const std::string project = (box.work / ".tess.yml").string();
  const std::string refusal = "tess: refusing to send your API token to " + lp.url() + ": " + project +
                              " chose that endpoint, and a repository's project file does not decide where your "
                              "token goes \u2014 if you trust it, pass --endpoint " + lp.url() +
                              " or set TESS_ENDPOINT=" + lp.url() + "\n";
  // The store holds a token for that very endpoint, so the store case shows that a matching stored
  // token is still withheld.
  writeStore(box, storeWith(lp.url(), "stored-secret"));
  // Each case is one source of the user's token, including the login and logout paths; every one
  // must exit 1 with the same refusal at the end of stderr.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;
  } cases[] = {
      {"--token", {"--token", "flag-secret", "whoami"}, {}, ""},
      {"$TESS_TOKEN", {"whoami"}, {{"TESS_TOKEN", "env-secret"}}, ""},
      {"credential store", {"whoami"}, {}, ""},
      {"deploy in CI", {"deploy", "-y"}, {{"CI", "true"}, {"TESS_TOKEN", "env-secret"}}, ""},
      {"login with --token", {"--token", "flag-secret", "login"}, {}, ""},
      {"pasted at login", {"login"}, {}, "pasted-secret\n"},
      {"logout --revoke", {"logout", "--revoke"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = box.tess(c.args, {.input = c.input, .env = c.env});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_TRUE(o.err.ends_with(refusal)) << o.err;
  }
  // Across all seven cases, not one request reached the platform and the store is unchanged, so
  // neither login wrote anything.
  EXPECT_EQ(platformRequests(lp).size(), 0u) << platformRequests(lp).dump();
  EXPECT_EQ(box.read(storePathOf(box)), storeWith(lp.url(), "stored-secret"));

  // The plan names where the endpoint came from, before the refusal.
  auto plan = box.tess({"deploy", "-y"}, {.env = {{"TESS_TOKEN", "env-secret"}}});
  // Only the plan's endpoint line is checked here: its origin label names the project file.
  EXPECT_TRUE(has(plan.out, "Endpoint:     " + lp.url() + "  (from .tess.yml)\n")) << plan.out;

  // The file's own token may go to the file's own endpoint; an endpoint the user
  // names is the user's choice.
  box.write(".tess.yml", "endpoint: " + lp.url() + "\ntoken: " + lp.token() + "\n");
  auto own = box.tess({"whoami"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_TRUE(own.out.ends_with("endpoint: " + lp.url() + "  (from .tess.yml)\n")) << own.out;
  box.write(".tess.yml", "endpoint: " + lp.url() + "\n");
  // The user names the same endpoint through the environment, so the user's token is allowed, and
  // the label names the variable instead of the file.
  auto named = box.tess({"whoami"}, {.env = {{"TESS_ENDPOINT", lp.url()}, {"TESS_TOKEN", lp.token()}}});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_TRUE(named.out.ends_with("endpoint: " + lp.url() + "  (from $TESS_ENDPOINT)\n")) << named.out;
  auto flagged = box.tess({"--endpoint", lp.url(), "whoami"}, {.env = {{"TESS_TOKEN", lp.token()}}});
  EXPECT_EQ(flagged.exitCode, 0) << flagged.err;
  // With --endpoint the endpoint line has no origin label at all.
  EXPECT_TRUE(flagged.out.ends_with("endpoint: " + lp.url() + "\n")) << flagged.out;
}

// Plain http carries a token readable to every network on the way: only a loopback
// address may be reached that way, whoever named the endpoint.
TEST(TokenDestination, PlainHTTPOnlyToLoopback) {
  Sandbox box;
  // Nothing listens at these; a request would fail differently and later.
  struct Case {
    std::vector<std::string> args;
    // origin is the text the error prints after "from": the flag's name, or the project file's
    // path.
    std::string project, endpoint, origin;
  } cases[] = {
      {{"--endpoint", "http://10.255.255.1:8787", "whoami"}, "", "http://10.255.255.1:8787", "--endpoint"},
      {{"whoami"}, "endpoint: http://tessary.example\ntoken: own\n", "http://tessary.example",
       (box.work / ".tess.yml").string()},
      {{"--endpoint", "tessary.example", "whoami"}, "", "tessary.example", "--endpoint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Removes the previous case's project file so each case sees only its own.
    fs::remove(box.work / ".tess.yml");
    if (!c.project.empty()) box.write(".tess.yml", c.project);
    auto o = box.tess(c.args, {.env = {{"TESS_TOKEN", "env-secret"}}});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, "tess: refusing to send the API token to " + c.endpoint + " (from " + c.origin +
                         "): it is not an https:// address, so the token would cross the network readable \u2014 "
                         "use https (plain http is allowed only to loopback addresses such as 127.0.0.1)\n");
  }
}

// A token that would put a line break (or anything else a token never holds) into a
// header is refused wherever it comes from, naming the place and never the token.
TEST(TokenText, RefusedFromEverySourceBeforeAnythingIsSent) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  LocalPlatform lp;
  // A carriage return and line feed followed by a header line: sent as is, the token would add a
  // header.
  const std::string bad = "tok\r\nX-Injected: 1";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string project, store;
    std::string input;
    // Only the first @ and the first % are replaced, which is enough since each message holds at
    // most one of each.
    std::string err;  // with @ for the work folder and % for the store path
  } cases[] = {
      {"flag", {"--token", bad, "whoami"}, {}, "", "", "", "refusing the API token from --token: it holds a line break"},
      {"environment", {"whoami"}, {{"TESS_TOKEN", bad}}, "", "", "",
       "refusing the API token from $TESS_TOKEN: it holds a line break"},
      {"project file", {"whoami"}, {}, "token: \"tok\\r\\nX-Injected: 1\"\n", "", "",
       "refusing the API token from `token:` in @/.tess.yml: it holds a line break"},
      {"store", {"whoami"}, {}, "", storeWith(lp.url(), bad), "",
       "refusing the API token from the credential store (%) for " + lp.url() +
           ": it holds a line break \u2014 run `tess login` to replace it"},
      {"pasted control character", {"login"}, {}, "", "", "tok\x01" "en\n",
       "refusing the API token from standard input: it holds a control character \u2014 paste the token alone, on "
       "one line"},
      {"pasted carriage return", {"login"}, {}, "", "", "tok\ren\n",
       "refusing the API token from standard input: it holds a line break \u2014 paste the token alone, on one line"},
      {"pasted space", {"login"}, {}, "", "", "tok en\n",
       "refusing the API token from standard input: it holds a space \u2014 paste the token alone, on one line"},
  };
  for (auto& c : cases) {
    // A fresh sandbox for each case, so no store or project file from an earlier case carries
    // over.
    Sandbox box;
    if (!c.project.empty()) box.write(".tess.yml", c.project);
    if (!c.store.empty()) writeStore(box, c.store);
    std::vector<std::string> args = {"--endpoint", lp.url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto o = box.tess(args, {.input = c.input, .env = c.env});
    std::string want = c.err;
    if (auto p = want.find('@'); p != std::string::npos) want.replace(p, 1, box.work.string());
    if (auto p = want.find('%'); p != std::string::npos) want.replace(p, 1, storePathOf(box));
    EXPECT_EQ(o.exitCode, 1) << c.name;
    EXPECT_TRUE(o.err.ends_with("tess: " + want + "\n")) << c.name << ": " << o.err;
    // The refused token's text must appear nowhere in stdout or stderr, since the refusal names
    // only its source.
    EXPECT_FALSE(has(o.all(), "tok\r") || has(o.all(), "tok en") || has(o.all(), "X-Injected")) << c.name;
    // A case that starts without a store must not create one: a refused login saves nothing.
    if (c.store.empty()) {
      EXPECT_FALSE(fs::exists(storePathOf(box))) << c.name;
    }
  }
  EXPECT_EQ(platformRequests(lp).size(), 0u);
}

// The device flow's answer is a source like any other; an answer without a token
// never replaces a working one.
TEST(TokenText, DeviceAnswerWithoutAUsableTokenStoresNothing) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  struct Case {
    std::string body, why;
  } cases[] = {
      {R"({"token":"tok\r\nX-Injected: 1","label":"x"})",
       "refusing the API token from the device authorization answer of {}: it holds a line break"},
      {R"({"label":"x"})", "polling for approval: the answer to POST /cli/auth/token has no \"token\""},
  };
  for (auto& c : cases) {
    // A platform of its own for each case, so one case's planted answer cannot reach the next.
    LocalPlatform lp({"--device-interval", "1"});
    Sandbox box;
    std::string working = storeWith(lp.url(), "working-token");
    writeStore(box, working);
    // Makes POST /cli/auth/token answer 200 with the case's body instead of a real token answer.
    nlohmann::json fault{{"kind", "answer"}, {"method", "POST"}, {"path", "/cli/auth/token"},
                         {"status", 200},     {"body", c.body}};
    ASSERT_EQ(platformRequest(lp, "POST", "/_admin/faults", fault.dump()).status, 204);
    auto o = box.tess({"--endpoint", lp.url(), "login", "--device", "--no-browser"});
    EXPECT_EQ(o.exitCode, 1) << c.body;
    // fmt::runtime is needed because c.why is not a compile-time format string; the first
    // message's {} becomes the platform URL, and the second has none, so it is left as it is.
    EXPECT_TRUE(o.err.ends_with("Device authorization failed\ntess: " + fmt::format(fmt::runtime(c.why), lp.url()) +
                                "\n"))
        << o.err;
    EXPECT_FALSE(has(o.all(), "X-Injected"));
    // The working token is still stored byte for byte after the failed device login.
    EXPECT_EQ(box.read(storePathOf(box)), working);
  }
}

TEST(CredentialStoreTrust, SymbolicLinkAndForeignFileAreRefused) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  LocalPlatform lp;
  Sandbox box;
  std::string real = storeWith(lp.url(), lp.token());
  writeFile(box.work / "elsewhere.json", real);
  fs::create_directories(fs::path(storePathOf(box)).parent_path());
  // The store path is a link to a file with a valid token for this platform; it is refused
  // although its content would work.
  fs::create_symlink(box.work / "elsewhere.json", storePathOf(box));

  std::string linkRefusal = "refusing " + storePathOf(box) +
                            ": it is a symbolic link \u2014 the credential store must be a file of its own; remove "
                            "the link and run `tess login`\n";
  auto who = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(who.exitCode, 1);
  EXPECT_EQ(who.err, "tess: no API token for " + lp.url() + ": " + linkRefusal);
  auto login = box.tess({"--endpoint", lp.url(), "login"}, {.input = "fresh-token\n"});
  EXPECT_EQ(login.exitCode, 1);
  EXPECT_TRUE(login.err.ends_with("tess: " + linkRefusal)) << login.err;
  // Login wrote nothing through the link: the target is unchanged and the link is still in place.
  EXPECT_EQ(box.read(box.work / "elsewhere.json"), real);
  EXPECT_TRUE(fs::is_symlink(storePathOf(box)));
  EXPECT_EQ(platformRequests(lp).size(), 0u);

  // Giving the store to another user needs chown, so without root the test ends after the link
  // checks.
  if (::geteuid() != 0) return;
  // The link is removed first so the write creates a regular file rather than writing through the
  // link.
  fs::remove(storePathOf(box));
  writeStore(box, real);
  ASSERT_EQ(::chown(storePathOf(box).c_str(), kNobody, kNobody), 0);
  auto foreign = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(foreign.exitCode, 1);
  EXPECT_EQ(foreign.err, "tess: no API token for " + lp.url() + ": refusing " + storePathOf(box) +
                             ": the file belongs to nobody (uid 65534), not to you \u2014 remove it and run `tess "
                             "login`\n");
}

// A store others can read still works, says so once, and is private after the next save.
TEST(CredentialStoreTrust, OpenStoreIsReportedOnceAndTightenedOnSave) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  LocalPlatform lp;
  Sandbox box;
  // A 0644 store and, after the chmod below, a 0755 folder produce the two separate warnings.
  writeStore(box, storeWith(lp.url(), lp.token()), 0644);
  fs::path dir = fs::path(storePathOf(box)).parent_path();
  ::chmod(dir.c_str(), 0755);
  auto who = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(who.err, "warning: " + storePathOf(box) +
                         " can be read by other users (mode 0644) \u2014 it is made private (0600) when a token is "
                         "next saved\nwarning: " +
                         dir.string() + " is open to other users (mode 0755) \u2014 run `chmod 700 " + dir.string() +
                         "`\n");

  auto login = box.tess({"--endpoint", lp.url(), "login"}, {.input = lp.token() + "\n"});
  EXPECT_EQ(login.exitCode, 0) << login.err;
  // Login reads the store and then saves it, yet the warning about the file appears once.
  EXPECT_EQ(count(login.err, "can be read by other users"), 1) << login.err;
  // The save leaves the file 0600; the folder keeps its 0755, and only the file warning is checked
  // as gone.
  EXPECT_EQ(modeOf(storePathOf(box)), 0600u);
  auto again = box.tess({"--endpoint", lp.url(), "whoami"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_FALSE(has(again.err, "can be read by other users")) << again.err;
}

// A store whose content is lost is named in whoami, and login replaces it after
// saying so, keeping the old bytes beside it.
TEST(CredentialStoreTrust, UnreadableStoreIsExplainedAndReplacedByLogin) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  LocalPlatform lp;
  struct Case {
    std::string content, why;
  } cases[] = {
      {"{\"tokens\": {", "parse error at line 1, column 13: syntax error while parsing object key - unexpected "
                         "end of input; expected string literal"},
      {"", "the file is empty"},
  };
  for (auto& c : cases) {
    Sandbox box;
    writeStore(box, c.content);
    std::string path = storePathOf(box);
    auto who = box.tess({"--endpoint", lp.url(), "whoami"});
    EXPECT_EQ(who.exitCode, 1);
    EXPECT_EQ(who.err, "tess: no API token for " + lp.url() + ": parse " + path + ": " + c.why +
                           "\n`tess login` replaces the unreadable file (keeping a copy); or pass --token, set "
                           "$TESS_TOKEN, or put `token:` in .tess.yml\n");

    auto login = box.tess({"--endpoint", lp.url(), "login"}, {.input = lp.token() + "\n"});
    EXPECT_EQ(login.exitCode, 0) << login.err;
    EXPECT_EQ(login.err, "warning: parse " + path + ": " + c.why + " \u2014 replacing it; the old file is kept as " +
                             path + ".bad\n");
    // The old bytes are kept beside the store, private, even when they are empty.
    EXPECT_EQ(box.read(path + ".bad"), c.content);
    EXPECT_EQ(modeOf(path + ".bad"), 0600u);
    auto after = box.tess({"--endpoint", lp.url(), "whoami"});
    EXPECT_EQ(after.exitCode, 0) << after.err;
  }
}

// Every login saves under one lock and re-reads the store inside it, each through a
// temporary of its own: ten at once all land, and nothing is left beside the store.
TEST(CredentialStoreTrust, ParallelLoginsAllLand) {
  if (!LocalPlatform::available()) GTEST_SKIP() << "tessary-local was not built";
  Sandbox box;
  constexpr int kLogins = 10;
  // A platform each, since every token is checked with its own before it is stored.
  std::vector<std::unique_ptr<LocalPlatform>> platforms;
  for (int i = 0; i < kLogins; ++i)
    platforms.push_back(std::make_unique<LocalPlatform>(std::vector<std::string>{}, "token-" + std::to_string(i)));
  std::vector<std::future<Outcome>> runs;
  for (int i = 0; i < kLogins; ++i)
    runs.push_back(std::async(std::launch::async, [&box, &platforms, i] {
      return box.tess({"--endpoint", platforms[size_t(i)]->url(), "login"},
                      {.input = "token-" + std::to_string(i) + "\n"});
    }));
  for (auto& r : runs) {
    Outcome o = r.get();
    EXPECT_EQ(o.exitCode, 0) << o.err;
  }
  auto store = nlohmann::json::parse(box.read(storePathOf(box)));
  // All ten entries are present: a save that did not re-read the store under the lock would drop
  // the entries other logins had written.
  ASSERT_EQ(store["tokens"].size(), size_t(kLogins)) << store.dump();
  for (int i = 0; i < kLogins; ++i)
    EXPECT_EQ(store["tokens"][platforms[size_t(i)]->url()], "token-" + std::to_string(i));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(fs::path(storePathOf(box)).parent_path()))
    names.push_back(e.path().filename().string());
  // Sorted because directory order is unspecified; only the store and its lock file may remain, so
  // no temporary is left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"credentials.json", "credentials.json.lock"}));
}

}  // namespace
}  // namespace tess::e2e
