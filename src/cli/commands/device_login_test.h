// The device login flow with the platform's calls replaced, in an environment whose
// pauses and browser are the test's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/commands/login_cmd.h"
#include "cli/framework/environment.h"

namespace tess::cli {

// Fixture that runs deviceLogin against stubbed startDeviceAuth and pollDeviceAuthToken hooks and
// records what the flow asks of the environment: the time left on each poll's deadline, the
// pauses, and the URLs opened.
class DeviceLoginTest : public ::testing::Test {
protected:
  // Sets both hooks back to the client's functions, because the poll stub holds references to
  // locals of login that are gone once login returns.
  void TearDown() override {
    startDeviceAuth = client::startDeviceAuth;
    pollDeviceAuthToken = client::pollDeviceAuthToken;
  }

  // Each poll gets the next entry of polls, in order. Once they run out it fails with "no more
  // answers", so a flow that polls more often than the test planned ends in an error rather than
  // looping.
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
  // A poll that carries a token and no status, which the flow should take as approval.
  static client::DevicePoll approved() { return {client::DeviceToken{"tok-1", "box (tess)"}, ""}; }

  base::CapturedIO io;
  std::vector<base::Duration> deadlines, pauses;
  std::vector<std::string> opened;
  // Replaces the pause that records and passes at once.
  std::function<base::Result<void>(const base::Context&, base::Duration)> pause;
};

}  // namespace tess::cli
