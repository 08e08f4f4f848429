#include "cli/commands/login_cmd.h"
#include "localplatform/test_server.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"

namespace tess::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(LabelForHost, Cases) {
  struct Case {
    std::string host, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"build-07.ci.example.com", "build-07 (tess)"},
           {"  my   box\t.lan ", "my box (tess)"},
           {"localhost", ""},
           {"LocalHost.localdomain", ""},
           {"0123456789ab", ""},
           {std::string(64, 'f'), ""},
           {"0123456789AB", "0123456789AB (tess)"},  // upper case is no container id
           {"0123456789abc", "0123456789abc (tess)"},
           {"", ""},
           {std::string(200, 'a'), std::string(115, 'a') + " (tess)"},
       }) {
    EXPECT_EQ(labelForHost(c.host), c.want) << c.host;
  }
}

TEST(TokenPageURL, EncodesTheLabelAsAQuery) {
  EXPECT_EQ(tokenPageURLWithLabel("https://api.example.com//", "build-07 (tess)"),
            "https://api.example.com/settings/api-tokens?label=build-07+%28tess%29");
  EXPECT_EQ(tokenPageURLWithLabel("https://api.example.com/", ""), "https://api.example.com/settings/api-tokens");
}

// Runs the device flow with replaced platform calls, and an environment whose pauses
// and browser are the test's.
class DeviceLoginTest : public ::testing::Test {
protected:
  void TearDown() override {
    startDeviceAuth = client::startDeviceAuth;
    pollDeviceAuthToken = client::pollDeviceAuthToken;
  }

  base::Result<std::string> login(client::DeviceAuthorization auth, std::vector<client::DevicePoll> polls,
                                  bool browserOff = false) {
    startDeviceAuth = [auth](const base::Context&, const std::string&, const std::string& clientName,
                             const std::string&) -> base::Result<client::DeviceAuthorization> {
      EXPECT_EQ(clientName, "tess");
      return auth;
    };
    size_t next = 0;
    pollDeviceAuthToken = [&](const base::Context& ctx, const std::string&,
                              const std::string& code) -> base::Result<client::DevicePoll> {
      EXPECT_EQ(code, auth.deviceCode);
      if (auto d = ctx.deadline()) deadlines.push_back(*d - std::chrono::steady_clock::now());
      if (next >= polls.size()) return base::fail(base::Error("no more answers"));
      return polls[next++];
    };
    Environment env(io.streams());
    env.terminal.sleep = [this](const base::Context& ctx, base::Duration d) -> base::Result<void> {
      if (pause) return pause(ctx, d);
      pauses.push_back(d);
      return {};
    };
    env.terminal.openURL = [this](const std::string& url) -> base::Result<void> {
      opened.push_back(url);
      return {};
    };
    return deviceLogin(base::Context::background(), env, "https://api.example.com", browserOff);
  }

  static client::DevicePoll pending() { return {std::nullopt, "pending"}; }
  static client::DevicePoll approved() { return {client::DeviceToken{"tok-1", "box (tess)"}, ""}; }

  base::CapturedIO io;
  std::vector<base::Duration> deadlines, pauses;
  std::vector<std::string> opened;
  // Replaces the pause that records and passes at once.
  std::function<base::Result<void>(const base::Context&, base::Duration)> pause;
};

TEST_F(DeviceLoginTest, PollsAtTheIntervalWithinTheSmallerOfExpiryAndFifteenMinutes) {
  struct Case {
    int interval, expiresIn;
    base::Duration pause, wait;
  };
  for (const Case& c : {Case{0, 3600, 5s, 15min}, Case{2, 60, 2s, 60s}, Case{1, 0, 1s, 15min}}) {
    deadlines.clear();
    pauses.clear();
    auto token = login({"dev-code", "ABCD-EFGH", "https://x/device", "", c.expiresIn, c.interval},
                       {pending(), pending(), approved()});
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "tok-1");
    EXPECT_EQ(pauses, (std::vector<base::Duration>{c.pause, c.pause})) << c.interval;
    ASSERT_EQ(deadlines.size(), 3u);
    // The deadline is set once, before the first poll.
    EXPECT_LE(deadlines[0], c.wait);
    EXPECT_GT(deadlines[0], c.wait - 10s);
  }
}

TEST_F(DeviceLoginTest, OpensTheCompleteURIAndShowsTheCode) {
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "https://x/device?user_code=ABCD-EFGH", 60, 1},
                    {approved()}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://x/device?user_code=ABCD-EFGH"});
  EXPECT_EQ(io.outText(), "Go to:\n\n    https://x/device\n\nand enter code:\n\n    ABCD-EFGH\n\n");
  EXPECT_EQ(io.errText(), "Waiting for approval\u2026\n[T\u283FS] \u2713 Approved\n");

  opened.clear();
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {approved()}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://x/device"});
  opened.clear();
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {approved()}, true));
  EXPECT_TRUE(opened.empty());
}

TEST_F(DeviceLoginTest, FailuresBeforeAndDuringTheWait) {
  auto incomplete = login({"dev-code", "", "https://x/device", "", 60, 1}, {});
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().text(), "platform returned an incomplete device authorization");

  auto failing = login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {pending()});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "polling for approval: no more answers");
  EXPECT_TRUE(io.errText().ends_with("[T\u283FS] \u2717 Device authorization failed\n"));

  // A pause cut short by the deadline is a time-out.
  pause = [](const base::Context&, base::Duration) -> base::Result<void> {
    return base::fail(base::errDeadlineExceeded);
  };
  auto slow = login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {pending()});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "timed out waiting for device authorization to be approved");
  EXPECT_TRUE(io.errText().ends_with("[T\u283FS] \u2717 Timed out\n"));

  startDeviceAuth = nullptr;
  auto refused = [](const base::Context&, const std::string&, const std::string&,
                    const std::string&) -> base::Result<client::DeviceAuthorization> {
    return base::fail(base::Error("connection refused"));
  };
  base::CapturedIO other;
  Environment env(other.streams());
  startDeviceAuth = refused;
  auto started = deviceLogin(base::Context::background(), env, "https://api.example.com", true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().text(), "starting device authorization: connection refused");
  EXPECT_EQ(other.errText(), "");
}

TEST_F(DeviceLoginTest, ProjectFileNoBrowserUnlessTheFlagSaysOtherwise) {
  char tmpl[] = "/tmp/tess-login-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  std::ofstream(dir / ".tess.yml") << "no-browser: true\n";
  auto cwd = fs::current_path();
  fs::current_path(dir);
  const char* cfg = std::getenv("TESS_CONFIG_HOME");
  std::string savedCfg = cfg ? cfg : "";
  ::setenv("TESS_CONFIG_HOME", (dir / "store").c_str(), 1);

  // The approved token is checked with the platform before it is stored.
  localplatform::ServerOptions so;
  so.token = "tok-1";
  localplatform::TestServer platform(so);
  struct Case {
    std::vector<std::string> flags;
    bool opens;
  };
  for (const Case& c : {Case{{}, false}, Case{{"--no-browser=false"}, true}, Case{{"--no-browser"}, false}}) {
    opened.clear();
    startDeviceAuth = [](const base::Context&, const std::string&, const std::string&,
                         const std::string&) -> base::Result<client::DeviceAuthorization> {
      return client::DeviceAuthorization{"d", "U-C", "https://x/device", "", 60, 1};
    };
    pollDeviceAuthToken = [](const base::Context&, const std::string&,
                             const std::string&) -> base::Result<client::DevicePoll> { return approved(); };
    base::CapturedIO cap;
    Environment env(cap.streams());
    env.terminal.openURL = [this](const std::string& url) -> base::Result<void> {
      opened.push_back(url);
      return {};
    };
    auto root = newRootCmd(env, {"dev", "none", "unknown"});
    std::vector<std::string> args = {"--endpoint", platform.base(), "login", "--device"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = root->execute(base::Context::background(), env.io, args);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_EQ(!opened.empty(), c.opens) << (c.flags.empty() ? "" : c.flags[0]);
  }
  fs::current_path(cwd);
  if (cfg) ::setenv("TESS_CONFIG_HOME", savedCfg.c_str(), 1);
  else ::unsetenv("TESS_CONFIG_HOME");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tess::cli
