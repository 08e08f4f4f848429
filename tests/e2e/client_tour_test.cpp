// One tour of the commands a user runs without a terminal, against tessary-local over
// loopback: log in with a token, whoami, deploy followed to running, logs, exec, apps,
// balance, stop, start, resize and services. It drives this build's tess; with
// TESS_E2E_CLIENT naming a tess.exe it drives that one under wine instead, so that the
// Windows build is checked against the native platform by the same steps.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

struct Client {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;
  std::string exe;  // a tess.exe run under wine; empty: this build's tess

  Client() {
    if (const char* c = std::getenv("TESS_E2E_CLIENT"); c && *c) {
      exe = fs::absolute(c).string();
      // The wine prefix of the user running the tests: a new one per sandbox would
      // take half a minute to create.
      const char* prefix = std::getenv("WINEPREFIX");
      const char* home = std::getenv("HOME");
      box.env["WINEPREFIX"] = prefix ? prefix : std::string(home ? home : "/root") + "/.wine";
    }
    dir = box.work / "shop";
    fs::copy(fs::path(TESS_SOURCE_DIR) / "examples", dir, fs::copy_options::recursive);
    EXPECT_EQ(platformRequest(lp, "PUT", "/_admin/simulation",
                              R"({"queueMs": 0, "stepMs": 0, "builtMs": 0, "rolloutMs": 0, "healthyAfterMs": 0})")
                  .status,
              200);
  }

  Outcome tess(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin() + 1, {"--endpoint", lp.url()});
    if (opts.cwd.empty()) opts.cwd = dir;
    if (exe.empty()) return box.tess(std::move(args), opts);
    args.insert(args.begin(), exe);
    return box.run(fs::path(TESS_SOURCE_DIR) / "scripts" / "wine-run", std::move(args), opts);
  }
};

bool has(const Outcome& o, const std::string& text) { return o.out.find(text) != std::string::npos; }

TEST(ClientTour, NonInteractiveCommandsAgainstTheLocalPlatform) {
  REQUIRE_PLATFORM();
  Client c;
  auto login = c.tess({"login", "--token", c.lp.token()});
  ASSERT_EQ(login.exitCode, 0) << login.all();
  auto who = c.tess({"whoami", "--json"});
  ASSERT_EQ(who.exitCode, 0) << who.all();
  EXPECT_EQ(nlohmann::json::parse(who.out)["tokenSource"], "credential store") << who.out;

  auto deploy = c.tess({"deploy", "--yes", "--deployment", "main"}, {.timeout = std::chrono::seconds(120)});
  ASSERT_EQ(deploy.exitCode, 0) << deploy.all() << c.lp.log();
  EXPECT_TRUE(has(deploy, "is running")) << deploy.out;

  auto logs = c.tess({"logs", "web", "--app", "shop", "--tail", "5"},
                     {.signal = SIGINT, .signalWhenOut = "\n", .timeout = std::chrono::seconds(30)});
  EXPECT_FALSE(logs.out.empty()) << logs.all();

  auto exec = c.tess({"exec", "--deployment", "main", "web", "--", "echo", "hi"}, {.closeStdin = true});
  EXPECT_EQ(exec.exitCode, 0) << exec.all();
  EXPECT_EQ(exec.out, "hi\n");

  auto apps = c.tess({"apps"});
  EXPECT_EQ(apps.exitCode, 0) << apps.all();
  EXPECT_TRUE(has(apps, "shop")) << apps.out;
  auto balance = c.tess({"balance", "--org", "local"});
  EXPECT_EQ(balance.exitCode, 0) << balance.all();

  auto stopped = c.tess({"stop", "main"});
  EXPECT_EQ(stopped.exitCode, 0) << stopped.all();
  EXPECT_EQ(stopped.out,
            "Stopping shop/main \u2014 1 revision\nStopped shop/main: `tess start main` puts it back up\n");
  auto started = c.tess({"start", "main"});
  EXPECT_EQ(started.exitCode, 0) << started.all();
  EXPECT_TRUE(has(started, "is running.")) << started.out;
  auto resized = c.tess({"resize", "web", "--deployment", "main", "--cpus", "0.5"});
  EXPECT_EQ(resized.exitCode, 0) << resized.all();

  auto services = c.tess({"service", "list"});
  EXPECT_EQ(services.exitCode, 0) << services.all();
  EXPECT_EQ(services.out, "No managed services on " + c.lp.url() + "\n");
}

}  // namespace
}  // namespace tess::e2e
