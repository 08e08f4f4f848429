/*
 * Tests login's helpers: the host-name label and the token page URL. Also tests deviceLogin
 * through the DeviceLoginTest fixture. As used here, login(authorization, answers[, browserOff])
 * runs the flow against scripted poll answers. The fixture records each pause, each deadline seen
 * by a poll, every opened URL, and the captured output.
 */
#include "cli/commands/login_cmd.h"

#include <gtest/gtest.h>

#include "cli/commands/device_login_test.h"

namespace tess::cli {
namespace {

using namespace std::chrono_literals;

TEST(LabelForHost, Cases) {
  struct Case {
    std::string host, want;
  };
  // Covers dot cutting, whitespace collapsing, localhost in any case, 12- and 64-character hex
  // ids, near-miss ids, empty input and the 115-rune cut.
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

TEST_F(DeviceLoginTest, PollsAtTheIntervalWithinTheSmallerOfExpiryAndFifteenMinutes) {
  struct Case {
    int interval, expiresIn;
    base::Duration pause, wait;
  };
  // Each case is {interval, expiresIn, expected pause, expected wait}. Three answers mean two
  // pauses and three polls, each poll recording its deadline.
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
    // The recorded deadline may sit slightly below the full wait by the time already spent,
    // allowed up to 10s.
    EXPECT_GT(deadlines[0], c.wait - 10s);
  }
}

TEST_F(DeviceLoginTest, OpensTheCompleteURIAndShowsTheCode) {
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "https://x/device?user_code=ABCD-EFGH", 60, 1},
                    {approved()}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://x/device?user_code=ABCD-EFGH"});
  EXPECT_EQ(io.outText(), "Go to:\n\n    https://x/device\n\nand enter code:\n\n    ABCD-EFGH\n\n");
  // Stderr shows the spinner's start line and its final approved mark.
  EXPECT_EQ(io.errText(), "Waiting for approval\u2026\n[T\u283FS] \u2713 Approved\n");

  opened.clear();
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {approved()}));
  EXPECT_EQ(opened, std::vector<std::string>{"https://x/device"});
  opened.clear();
  // The third argument switches the browser off, so nothing is opened.
  ASSERT_TRUE(login({"dev-code", "ABCD-EFGH", "https://x/device", "", 60, 1}, {approved()}, true));
  EXPECT_TRUE(opened.empty());
}

TEST_F(DeviceLoginTest, FailuresBeforeAndDuringTheWait) {
  // An empty user code is refused before any poll answer is needed.
  auto incomplete = login({"dev-code", "", "https://x/device", "", 60, 1}, {});
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error().text(), "platform returned an incomplete device authorization");

  // One pending answer, then the script runs out; that error comes back wrapped as a polling
  // failure.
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

  // startDeviceAuth is replaced by one that refuses, with a fresh Environment. Nothing reaches
  // stderr because the failure comes before the spinner starts.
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

}  // namespace
}  // namespace tess::cli
