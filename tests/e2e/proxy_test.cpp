// tess behind a proxy, end to end: every connection of whoami, logs, exec, deploy
// (with an image forwarded from a registry) and update goes through the proxy the
// environment names, with its credentials; a proxy that is not there is named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "running_app.h"
#include "registry/test_registry.h"
#include "support/connect_proxy.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProxyE2E, CallsStreamsAndSessionsAllGoThroughTheProxy) {
  REQUIRE_PLATFORM();
  RunningApp t;
  testing::ConnectProxy proxy("corp", "p@ss");
  t.box.env["HTTP_PROXY"] = proxy.urlWith("corp", "p%40ss");
  const std::string endpoint = t.lp.url();
  const std::string hostPort = endpoint.substr(7);

  auto me = t.box.tess({"whoami", "--endpoint", endpoint});
  EXPECT_EQ(me.exitCode, 0) << me.all();

  platformRequest(t.lp, "POST", "/_admin/log-scripts",
                  nlohmann::json{{"service", "web"}, {"lines", {{{"line", "through the proxy"}}}}, {"clean", true}}.dump());
  auto logs = t.box.tess({"logs", "web", "--endpoint", endpoint, "--app", "shop"});
  EXPECT_EQ(logs.exitCode, 0) << logs.all();
  EXPECT_EQ(logs.out, "through the proxy\n");

  auto exec = t.box.tess({"exec", "--endpoint", endpoint, "--deployment", "main", "shop", "web", "--", "echo", "hi"});
  EXPECT_EQ(exec.exitCode, 0) << exec.all();
  EXPECT_EQ(exec.out, "hi\n");

  EXPECT_EQ(proxy.count(endpoint + "/cli/me", "GET"), 1);
  EXPECT_EQ(proxy.count(endpoint + "/cli/applications/shop/services/web/logs", "GET"), 1);
  EXPECT_EQ(proxy.count(hostPort, "CONNECT"), 1);
  // Nothing reached the platform except through the proxy, and every request said
  // who was asking, with the credentials of the proxy's URL.
  size_t fromTess = 0;
  for (auto& r : platformRequests(t.lp)) {
    std::string agent = r["headers"].value("User-Agent", r["headers"].value("user-agent", ""));
    if (!agent.starts_with("tess/")) continue;
    ++fromTess;
    EXPECT_TRUE(agent.starts_with("tess/dev (linux; ") && agent.ends_with(")")) << agent;
  }
  EXPECT_EQ(fromTess, proxy.seen().size());
  for (const auto& s : proxy.seen()) EXPECT_EQ(s.authorization, "Basic Y29ycDpwQHNz") << s.target;
}

TEST(ProxyE2E, AProxyThatIsNotThereIsNamed) {
  REQUIRE_PLATFORM();
  RunningApp t;
  std::string gone = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
  t.box.env["HTTP_PROXY"] = gone;
  auto me = t.box.tess({"whoami", "--endpoint", t.lp.url()});
  EXPECT_EQ(me.exitCode, 1);
  EXPECT_EQ(me.err, "tess: could not reach the proxy " + gone +
                        " from HTTP_PROXY — nothing is listening there; check HTTP_PROXY, or add 127.0.0.1 to NO_PROXY "
                        "to connect directly\n");
  auto exec = t.box.tess({"exec", "--endpoint", t.lp.url(), "--deployment", "main", "shop", "web", "--", "true"});
  EXPECT_EQ(exec.exitCode, 1);
  EXPECT_TRUE(has(exec.err, "tess: could not reach the proxy " + gone + " from HTTP_PROXY")) << exec.err;

  // NO_PROXY lets the platform be reached directly.
  t.box.env["NO_PROXY"] = "127.0.0.0/8";
  EXPECT_EQ(t.box.tess({"whoami", "--endpoint", t.lp.url()}).exitCode, 0);
}

// Forwarding with no container engine at all: the image comes from its registry,
// through the proxy, and its bytes count in the upload's size.
TEST(ProxyE2E, DeployForwardsFromTheRegistryThroughTheProxyWithoutAnEngine) {
  REQUIRE_PLATFORM();
  RunningApp t;
  testing::TestRegistry reg(false);
  std::string noise(40000, '\0');
  uint32_t x = 12345;
  for (auto& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  reg.pushImage("team/app", "1", "amd64", noise);
  const std::string app = reg.host() + "/team/app:1";
  t.box.write("shop/compose.yaml", "services:\n  web:\n    image: " + app + "\n");
  t.box.env["DOCKER_HOST"] = "unix:///nonexistent/docker.sock";
  t.box.env["PATH"] = "/usr/bin:/bin";  // no docker command either
  fs::create_directories(t.box.home / "tmp");
  t.box.env["TMPDIR"] = (t.box.home / "tmp").string();
  testing::ConnectProxy proxy;
  t.box.env["HTTP_PROXY"] = proxy.url();
  auto o = t.box.tess({"deploy", "--endpoint", t.lp.url(), "--detach", "--deployment", "main", "--yes"},
                      {.cwd = t.box.work / "shop"});
  ASSERT_EQ(o.exitCode, 0) << o.all() << t.lp.log();
  EXPECT_TRUE(has(o.out, "Forwarding:   " + app)) << o.out;
  EXPECT_TRUE(has(o.out, "Pulling " + app)) << o.out;
  EXPECT_EQ(proxy.count(reg.url() + "/v2/team/app/manifests/1", "GET"), 1);
  EXPECT_EQ(proxy.count(reg.url() + "/v2/team/app/blobs/", "GET"), 2);
  EXPECT_EQ(proxy.count(t.lp.url() + "/applications/shop/bundle", "POST"), 1);
  // The compose file alone is a few hundred bytes; the image's archive is the rest.
  auto at = o.out.find("Uploading ");
  ASSERT_NE(at, std::string::npos) << o.out;
  std::string size = o.out.substr(at + 10, o.out.find(" to ", at) - at - 10);
  ASSERT_TRUE(size.ends_with(" KiB")) << size;
  EXPECT_GE(std::stod(size), 39.0) << size;
  EXPECT_TRUE(fs::is_empty(t.box.home / "tmp"));
}

TEST(ProxyE2E, UpdateFetchesTheManifestAndTheBuildThroughTheProxy) {
  REQUIRE_PLATFORM();
  Sandbox box;
  auto releases = box.work / "releases";
  struct utsname u;
  uname(&u);
  std::string machine = u.machine;
  std::string platform = "linux-" + (machine == "x86_64" ? std::string("amd64") : machine == "aarch64" ? "arm64" : machine);
  fs::create_directories(releases / "stable");
  std::ofstream(releases / "stable" / "version") << "0.1.81\n";
  std::ofstream(releases / "stable" / ("tess-" + platform)) << "#!/bin/sh\necho stable-0.1.81\n";
  LocalPlatform lp(
      {"--releases", releases.string(), "--release-key", std::string(TESS_SOURCE_DIR) + "/tests/keys/release_test_private.pem"});
  fs::path exe = box.work / "bin" / "tess";
  fs::create_directories(exe.parent_path());
  fs::copy_file(TESS_BIN, exe);
  fs::permissions(exe, fs::perms(0755));
  testing::ConnectProxy proxy;
  box.env["HTTP_PROXY"] = proxy.url();
  auto o = box.run(exe.string(), {"update", "--channel", "stable", "--endpoint", lp.url()});
  ASSERT_EQ(o.exitCode, 0) << o.all();
  EXPECT_EQ(box.run(exe.string(), {}).out, "stable-0.1.81\n");
  // The manifest, and its signature beside it.
  EXPECT_EQ(proxy.count(lp.url() + "/install/stable.json", "GET"), 2);
  EXPECT_EQ(proxy.count(lp.url() + "/install/stable.json.sig", "GET"), 1);
  // The manifest, its signature and the build it names; nothing went around the proxy.
  EXPECT_EQ(proxy.seen().size(), 3u);
}

}  // namespace
}  // namespace tess::e2e
