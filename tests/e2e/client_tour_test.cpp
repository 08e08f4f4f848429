// One tour of the commands a user runs without a terminal, against tessary-local over
// loopback: log in with a token, whoami, deploy followed to running, logs, exec, apps,
// balance, stop, start, resize and services; images forwarded from a registry; an
// update from what the platform publishes. It drives this build's tess; with
// TESS_E2E_CLIENT naming a tess.exe it drives that one under wine instead, so that the
// Windows build is checked against the native platform by the same steps.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "admin_api.h"
#include "harness.h"
#include "registry/test_registry.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

struct Client {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;
  std::string exe;  // a tess.exe run under wine; empty: this build's tess

  explicit Client(std::vector<std::string> platformArgs = {}) : lp(std::move(platformArgs)) {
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
    return tessAt(exe.empty() ? std::string(TESS_BIN) : exe, std::move(args), std::move(opts));
  }
  // The tess (or tess.exe) at `binary`.
  Outcome tessAt(const std::string& binary, std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin() + 1, {"--endpoint", lp.url()});
    if (opts.cwd.empty()) opts.cwd = dir;
    if (exe.empty()) return box.run(binary, std::move(args), opts);
    args.insert(args.begin(), binary);
    return box.run(fs::path(TESS_SOURCE_DIR) / "scripts" / "wine-run", std::move(args), opts);
  }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
  // The document names the project's folders relative to it, the same from any system.
  for (auto& r : platformRequests(c.lp))
    if (std::string body = r["body"].get<std::string>(); r["target"] == "/applications/shop/bundle") {
      EXPECT_TRUE(e2e::has(body, "      context: web\n")) << body.substr(0, 2000);
      EXPECT_TRUE(e2e::has(body, "      context: worker\n")) << body.substr(0, 2000);
      EXPECT_FALSE(e2e::has(body, c.box.work.parent_path().filename().string())) << "the upload names this machine's folder";
    }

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

// A registry image goes with the upload, checked by the platform against its digest.
TEST(ClientTour, ImagesFromARegistryAreForwarded) {
  REQUIRE_PLATFORM();
  Client c;
  testing::TestRegistry reg(false);
  reg.pushImage("team/app", "1", "amd64", "app layer");
  const std::string app = reg.host() + "/team/app:1";
  c.box.write("shop/compose.yaml", "services:\n  web:\n    image: " + app + "\n");
  auto o = c.tess({"deploy", "--yes", "--detach", "--deployment", "main", "--token", c.lp.token()},
                  {.timeout = std::chrono::seconds(120)});
  ASSERT_EQ(o.exitCode, 0) << o.all() << c.lp.log();
  EXPECT_TRUE(has(o, "Forwarding:   " + app + " for \"web\"")) << o.out;
  nlohmann::json images;
  for (auto& r : platformRequests(c.lp))
    if (r["target"] == "/applications/shop/bundle") images = bundleManifest(r["body"].get<std::string>())["images"];
  ASSERT_EQ(images.size(), 1u) << images;
  EXPECT_EQ(images[0]["image"], app);
}

// The platform publishes this system's build (a zip holding tess.exe for Windows); the
// copy installed in a folder of its own is replaced by it, and a second update
// replaces that one in turn, leaving nothing but the executable and, where the system
// kept the running one locked, its ".old" copy.
TEST(ClientTour, UpdateInstallsThePublishedBuild) {
  REQUIRE_PLATFORM();
  Sandbox scratch;
  fs::path releases = scratch.work / "releases";
  Client c({"--releases", releases.string(), "--release-key",
            std::string(TESS_SOURCE_DIR) + "/tests/keys/release_test_private.pem"});
  const bool windows = !c.exe.empty();
  const std::string name = windows ? "tess.exe" : "tess";
  fs::path installed = c.box.work / "bin" / name;
  fs::create_directories(installed.parent_path());
  // The test build carries its debug information, which would pass the updater's size
  // bound for an archive member; a release carries none.
  if (windows)
    fs::copy_file(c.exe, installed);
  else
    ASSERT_EQ(std::system(("objcopy --strip-debug " + std::string(TESS_BIN) + " " + installed.string()).c_str()), 0);
  fs::permissions(installed, fs::perms(0755));

  auto publish = [&](const std::string& version, const std::string& bytes) {
    fs::create_directories(releases / "stable");
    std::ofstream(releases / "stable" / "version") << version << "\n";
    std::ofstream(releases / "stable" / (windows ? "tess-windows-amd64" : "tess-linux-amd64"), std::ios::binary)
        << bytes;
  };
  // The first build published is this one again, so that the second update is run by
  // an installed build; the second is a stand-in that is only read.
  publish("0.1.81", readFile(installed));
  auto first = c.tessAt(installed.string(), {"update", "--channel", "stable"});
  ASSERT_EQ(first.exitCode, 0) << first.all() << c.lp.log();
  EXPECT_TRUE(has(first, "Installed tess 0.1.81 to ")) << first.out;
  publish("0.1.82", "the next build\n");
  auto second = c.tessAt(installed.string(), {"update", "--channel", "stable"});
  ASSERT_EQ(second.exitCode, 0) << second.all() << c.lp.log();
  EXPECT_TRUE(has(second, "Installed tess 0.1.82 to ")) << second.out;
  EXPECT_EQ(readFile(installed), "the next build\n");
  for (const auto& e : fs::directory_iterator(installed.parent_path())) {
    std::string f = e.path().filename().string();
    EXPECT_TRUE(f == name || f == name + ".old") << "left beside the executable: " << f;
  }
}

}  // namespace
}  // namespace tess::e2e
