// Logging in against the local platform, which checks the approved token.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/commands/device_login_test.h"
#include "cli/commands/root.h"
#include "localplatform/test_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tess::cli {
namespace {

namespace fs = std::filesystem;

// The project file sets no-browser. Without a flag the browser stays closed, --no-browser=false
// opens it, and the bare flag keeps it closed.
TEST_F(DeviceLoginTest, ProjectFileNoBrowserUnlessTheFlagSaysOtherwise) {
  tess::testing::TempDir tmp("tess-login-");
  const fs::path& dir = tmp.path();
  std::ofstream(dir / ".tess.yml") << "no-browser: true\n";
  auto cwd = fs::current_path();
  // The working directory moves so .tess.yml is found, and TESS_CONFIG_HOME points the credential
  // store into the temp dir.
  fs::current_path(dir);
  tess::testing::ScopedEnv store({{"TESS_CONFIG_HOME", (dir / "store").string()}});

  // The approved token is checked with the platform before it is stored.
  localplatform::ServerOptions so;
  // The server accepts "tok-1", the token approved() delivers, so checkNewToken succeeds against
  // it.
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
    // The full command line goes through the root command, so the project file and flag parsing
    // are exercised too.
    std::vector<std::string> args = {"--endpoint", platform.base(), "login", "--device"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = root->execute(base::Context::background(), env.io, args);
    EXPECT_TRUE(r) << r.error().text();
    // A URL is opened exactly when the case expects it.
    EXPECT_EQ(!opened.empty(), c.opens) << (c.flags.empty() ? "" : c.flags[0]);
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace tess::cli
