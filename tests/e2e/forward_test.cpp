// Image forwarding in tess deploy, end to end: images on a real registry (Debian's
// docker-registry on a loopback port), a container engine that answers its ping on a
// Unix socket, the fake `docker` command for local copies, and tessary-local, which
// checks every forwarded archive against the digest the manifest gives.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "admin_api.h"
#include "harness.h"
#include "registry/test_registry.h"
#include "support/http_stub.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> listDir(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// One multipart upload as the platform logged it.
struct UploadBody {
  std::string text;
  nlohmann::json manifest() const { return bundleManifest(text); }
  bool hasPart(const std::string& name) const { return has(text, "form-data; name=\"" + name + "\""); }
  size_t partsStartingWith(const std::string& prefix) const { return count(text, "form-data; name=\"" + prefix); }
};

struct ForwardBox {
  Sandbox box;
  LocalPlatform lp;
  std::unique_ptr<testing::HttpStub> engine = testing::HttpStub::unixSocket([](const testing::StubRequest&) {
    return testing::StubAnswer{200, {}, "OK"};
  });
  fs::path dir, tmp, docker;

  ForwardBox() {
    dir = box.work / "shop";
    tmp = box.home / "tmp";
    docker = box.home / "fake-docker";
    fs::create_directories(dir);
    fs::create_directories(tmp);
    fs::create_directories(docker);
    box.env["TESS_TOKEN"] = lp.token();
    box.env["PATH"] = std::string(TESS_SOURCE_DIR) + "/tests/fake_docker:" + box.env["PATH"];
    box.env["FAKE_DOCKER_DIR"] = docker.string();
    box.env["DOCKER_HOST"] = engine->unixURL();
    // Only this run's temporary files land here, so the test can see that none stay.
    box.env["TMPDIR"] = tmp.string();
  }

  void compose(const std::string& text) { box.write("shop/compose.yaml", text); }

  // An application made beforehand, so that deploys without --yes ask nothing else.
  void createApplication() {
    ASSERT_EQ(platformRequest(lp, "POST", "/cli/applications", R"({"slug":"shop","organization":"local"})").status,
              201);
  }

  Outcome deploy(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"deploy", "--endpoint", lp.url(), "--detach", "--deployment", "main"});
    opts.cwd = dir;
    return box.tess(std::move(args), opts);
  }

  // Where the fake engine keeps its copy of an image.
  fs::path imageDir(const std::string& ref) const {
    std::string key = ref;
    for (char& c : key)
      if (c == '/' || c == ':') c = '_';
    return docker / "images" / key;
  }
  // A copy of the image in the fake engine: its platform and what `docker save` gives.
  void localImage(const std::string& ref, const std::string& platform, const std::string& tarFrom) {
    auto at = imageDir(ref);
    fs::create_directories(at);
    std::ofstream(at / "platform") << platform << "\n";
    ASSERT_EQ(std::system(("tar -cf " + (at / "save.tar").string() + " -C " + tarFrom + " .").c_str()), 0);
  }
  std::string dockerCalls() const { return box.read(docker / "calls"); }

  std::vector<UploadBody> uploads() const {
    std::vector<UploadBody> out;
    for (auto& r : platformRequests(lp))
      if (r["target"] == "/applications/shop/bundle") out.push_back({r["body"].get<std::string>()});
    return out;
  }
};

TEST(Forward, RegistryImagesAreForwardedVerifiedAndThenHeld) {
  REQUIRE_PLATFORM();
  ForwardBox f;
  testing::TestRegistry reg(false);
  reg.pushIndex("team/app", "1");
  reg.pushImage("team/base", "1", "amd64", "base layer");
  const std::string app = reg.host() + "/team/app:1", base = reg.host() + "/team/base:1";
  f.compose("services:\n  web:\n    image: " + app + "\n  cache:\n    image: " + app +
            "\n  api:\n    build: ./api\n  db:\n    image: postgres:16\n");
  f.box.write("shop/api/Dockerfile", "FROM " + base + "\nRUN true\n");

  auto first = f.deploy({"--yes"});
  ASSERT_EQ(first.exitCode, 0) << first.all() << f.lp.log();
  // Every platform came from the registry: no warning, no local engine copy, no question.
  EXPECT_EQ(first.err, "");
  EXPECT_FALSE(has(first.out, "Forward the copy")) << first.out;
  EXPECT_FALSE(has(f.dockerCalls(), "save")) << f.dockerCalls();
  EXPECT_TRUE(has(first.out, "Forwarding:   " + app +
                                 " for \"cache\", \"web\" \u2014 uploaded once, as-is, not yet scanned for malware\n"))
      << first.out;
  EXPECT_TRUE(has(first.out, "Forwarding:   " + base + " for \"api\"'s build \u2014 uploaded once, as-is\n"))
      << first.out;
  EXPECT_TRUE(listDir(f.tmp).empty());

  // One archive for the two services, one for the base image; the platform took both
  // after checking them against these digests.
  auto bodies = f.uploads();
  ASSERT_EQ(bodies.size(), 1u);
  auto m = bodies[0].manifest();
  ASSERT_EQ(m["images"].size(), 2u) << m.dump();
  std::string imageSum = m["images"][0]["contextSha256"];
  EXPECT_EQ(m["images"][1]["contextSha256"], imageSum);
  EXPECT_EQ(m["images"][0]["service"], "cache");
  EXPECT_EQ(m["images"][1]["image"], app);
  EXPECT_EQ(bodies[0].partsStartingWith("image:"), 1u);
  EXPECT_TRUE(bodies[0].hasPart("image:" + imageSum));
  ASSERT_EQ(m["contexts"][0]["additionalContexts"].size(), 1u) << m.dump();
  auto baseEntry = m["contexts"][0]["additionalContexts"][0];
  EXPECT_EQ(baseEntry["name"], base);
  EXPECT_EQ(baseEntry["kind"], "image");
  EXPECT_TRUE(bodies[0].hasPart("additional-context:api:" + base));

  // The next deploy finds both held: listed in the manifest, no archive sent.
  auto second = f.deploy({"--yes", "--force"});
  ASSERT_EQ(second.exitCode, 0) << second.all() << f.lp.log();
  EXPECT_TRUE(has(second.out, "Held:         " + app +
                                  " for \"cache\", \"web\" \u2014 the platform already has this image, not uploading "
                                  "it again\n"))
      << second.out;
  EXPECT_TRUE(has(second.out, "Held:         " + base +
                                  " for \"api\"'s build \u2014 the platform already has this image, not uploading it "
                                  "again\n"))
      << second.out;
  EXPECT_FALSE(has(second.out, "Forwarding:"));
  bodies = f.uploads();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].manifest()["images"], m["images"]);
  EXPECT_EQ(bodies[1].manifest()["contexts"][0]["additionalContexts"][0], baseEntry);
  EXPECT_EQ(bodies[1].partsStartingWith("image:"), 0u);
  EXPECT_EQ(bodies[1].partsStartingWith("additional-context:"), 0u);
  EXPECT_TRUE(listDir(f.tmp).empty());
}

TEST(Forward, WithoutYesTheQuestionDecidesAndNoAnswerForwardsNothing) {
  REQUIRE_PLATFORM();
  ForwardBox f;
  testing::TestRegistry reg(false);
  reg.pushImage("team/app", "1", "amd64", "app layer");
  const std::string app = reg.host() + "/team/app:1";
  f.compose("services:\n  web:\n    image: " + app + "\n  cache:\n    image: " + app + "\n");
  f.createApplication();
  const std::string question = "Services \"cache\", \"web\" use \"" + app +
                               "\", which the platform may not be able to pull on its own.\nForward the copy on this "
                               "machine? (uploaded once, as-is \u2014 not yet scanned for malware) [Y/n] ";
  struct Case {
    std::string input;  // empty: standard input closed, as in CI
    bool forwarded;
  } cases[] = {{"", false}, {"n\n", false}, {"y\n", true}};
  size_t uploads = 0;
  for (const auto& c : cases) {
    auto o = f.deploy({"--force"}, {.input = c.input});
    ASSERT_EQ(o.exitCode, 0) << c.input << o.all() << f.lp.log();
    EXPECT_EQ(count(o.out, question), 1u) << c.input << o.out;  // asked once for both services
    EXPECT_EQ(has(o.out, "Forwarding:   " + app), c.forwarded) << c.input << o.out;
    EXPECT_EQ(o.err, "") << c.input;
    auto bodies = f.uploads();
    ASSERT_EQ(bodies.size(), ++uploads);
    EXPECT_EQ(bodies.back().manifest().contains("images"), c.forwarded) << c.input;
    EXPECT_EQ(bodies.back().partsStartingWith("image:"), c.forwarded ? 1u : 0u) << c.input;
    EXPECT_TRUE(listDir(f.tmp).empty()) << c.input;
  }
}

TEST(Forward, WithoutRegistryCredentialsTheLocalCopyIsSavedWithAPlatformWarning) {
  REQUIRE_PLATFORM();
  if (tessInEmptyRoot()) GTEST_SKIP() << "the fake docker command is a shell script, and the empty root has no shell";
  ForwardBox f;
  testing::TestRegistry reg(true);
  reg.pushIndex("private/app", "1");
  const std::string app = reg.host() + "/private/app:1";
  f.compose("services:\n  web:\n    image: " + app + "\n");
  f.box.write("layer/hello.txt", "a local arm64 copy\n");
  f.localImage(app, "linux/arm64", (f.box.work / "layer").string());

  auto local = f.deploy({"--yes"});
  ASSERT_EQ(local.exitCode, 0) << local.all() << f.lp.log();
  EXPECT_EQ(local.err,
            "warning: tess could not pull every platform of " + app +
                " from its registry.\nThe copy on this machine is for linux/arm64, but the build worker runs "
                "linux/amd64.\nA copy for the wrong platform fails the build on its first RUN step.\n");
  EXPECT_TRUE(has(local.out, "Forwarding:   " + app + " for \"web\"")) << local.out;
  EXPECT_TRUE(has(f.dockerCalls(), "save -- " + app + "\n")) << f.dockerCalls();
  // What was sent is `docker save`'s stream, under the digest of that stream.
  auto bodies = f.uploads();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].manifest()["images"][0]["contextSha256"],
            archive::sha256Hex(f.box.read(f.imageDir(app) / "save.tar")));
  EXPECT_TRUE(listDir(f.tmp).empty());

  // With the credentials in the Docker CLI's configuration the registry serves every
  // platform, and the local engine is not asked for a copy.
  f.box.write(f.box.home / ".docker/config.json",
              R"({"auths":{")" + reg.host() + R"(":{"auth":"dXNlcjpwdw=="}}})");
  fs::remove(f.docker / "calls");
  auto pulled = f.deploy({"--yes"});
  ASSERT_EQ(pulled.exitCode, 0) << pulled.all() << f.lp.log();
  EXPECT_EQ(pulled.err, "");
  EXPECT_TRUE(has(pulled.out, "Forwarding:   " + app + " for \"web\"")) << pulled.out;
  EXPECT_FALSE(fs::exists(f.docker / "calls")) << f.dockerCalls();
  EXPECT_TRUE(listDir(f.tmp).empty());
}

// A registry pull needs no engine: with none answering, the registry's image is
// still forwarded, and the one only an engine could give is named with the reason.
TEST(Forward, NoEngineAnsweringStillForwardsFromTheRegistry) {
  REQUIRE_PLATFORM();
  ForwardBox f;
  testing::TestRegistry reg(false);
  reg.pushImage("team/app", "1", "amd64", "app layer");
  const std::string app = reg.host() + "/team/app:1", local = "127.0.0.1:1/team/local:1";
  f.compose("services:\n  web:\n    image: " + app + "\n  worker:\n    image: " + local + "\n");
  auto o = f.deploy({"--yes"}, {.env = {{"DOCKER_HOST", "unix://" + (f.box.home / "no-engine.sock").string()}}});
  ASSERT_EQ(o.exitCode, 0) << o.all();
  EXPECT_TRUE(has(o.out, "Forwarding:   " + app + " for \"web\"")) << o.out;
  EXPECT_EQ(count(o.err, "\n"), 1u) << o.err;
  EXPECT_TRUE(o.err.starts_with("warning: " + local + " is not forwarded: the registry pull failed (")) << o.err;
  EXPECT_TRUE(o.err.ends_with("and no container engine answers here — the platform will try to pull it itself\n"))
      << o.err;
  auto images = f.uploads().at(0).manifest()["images"];
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0]["image"], app);
  EXPECT_TRUE(listDir(f.tmp).empty());
}

// A registry whose answers hold fields of the wrong type ends its own pull, not tess:
// the image is not forwarded, the deploy goes on, and nothing stays in TMPDIR.
TEST(Forward, AHostileRegistryEndsItsPullNotTheDeploy) {
  REQUIRE_PLATFORM();
  struct Case {
    const char* name;
    std::string tokenAnswer;  // empty: no token asked for
    std::string manifest;
    std::string why;
  } cases[] = {
      {"a token that is a number", R"({"token": 5})", "", "token: type must be string, but is number"},
      {"a size that is a string", "",
       R"({"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json",)"
       R"("config":{"digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":2},)"
       R"("layers":[{"digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","size":"12"}]})",
       "layers[0].size: type must be number, but is string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForwardBox f;
    // The stub's thread learns its own address from the test's thread, under a lock:
    // the only other order between them runs through the tess process.
    std::mutex realmMu;
    std::string realm;
    auto registry = testing::HttpStub::tcp([&](const testing::StubRequest& r) {
      if (r.target.starts_with("/token")) return testing::StubAnswer{200, {}, c.tokenAnswer};
      if (!c.tokenAnswer.empty()) {
        std::lock_guard l(realmMu);
        return testing::StubAnswer{401, {{"WWW-Authenticate", "Bearer realm=\"" + realm + "\",service=\"stub\""}}, ""};
      }
      if (r.target == "/v2/team/app/manifests/1")
        return testing::StubAnswer{200, {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"}}, c.manifest};
      return testing::StubAnswer{200, {}, "{}"};
    });
    {
      std::lock_guard l(realmMu);
      realm = registry->url() + "/token";
    }
    const std::string app = "127.0.0.1:" + std::to_string(registry->port()) + "/team/app:1";
    f.compose("services:\n  web:\n    image: " + app + "\n");
    auto o = f.deploy({"--yes"}, {.env = {{"DOCKER_HOST", "unix://" + (f.box.home / "no-engine.sock").string()}}});
    EXPECT_EQ(o.exitCode, 0) << o.all();
    EXPECT_TRUE(o.err.starts_with("warning: " + app + " is not forwarded: the registry pull failed (pull " + app +
                                  ": registry 127.0.0.1:" + std::to_string(registry->port())))
        << o.err;
    EXPECT_TRUE(has(o.err, c.why)) << o.err;
    EXPECT_TRUE(listDir(f.tmp).empty());
  }
}

// Ctrl-C, or a hang-up (a closed terminal), while `docker save` writes the second
// image's archive: the child is killed, both archives (the finished one and the one
// being written) removed, and nothing is uploaded.
TEST(Forward, ASignalWhileSavingLeavesNoArchiveBehind) {
  REQUIRE_PLATFORM();
  if (tessInEmptyRoot()) GTEST_SKIP() << "the fake docker command is a shell script, and the empty root has no shell";
  struct Case {
    int signal;
    int exitCode;
    std::string err;
  };
  for (const Case& c : {Case{SIGINT, 1, "tess: interrupted\n"}, Case{SIGHUP, 129, "tess: hung up\n"}}) {
    ForwardBox f;
    // Nothing listens on port 1, so the registry pulls fail at once and the engine's
    // copies are used.
    const std::string first = "127.0.0.1:1/team/first:1", second = "127.0.0.1:1/team/second:1";
    f.compose("services:\n  api:\n    image: " + first + "\n  web:\n    image: " + second + "\n");
    f.box.write("layer/hello.txt", "hello\n");
    f.localImage(first, "linux/amd64", (f.box.work / "layer").string());
    f.localImage(second, "linux/amd64", (f.box.work / "layer").string());
    f.box.write(f.imageDir(second) / "hang", "");

    auto o = f.deploy({"--yes"}, {.signal = c.signal, .signalWhenFile = f.docker / "saving"});
    EXPECT_EQ(o.exitCode, c.exitCode) << o.all();
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(has(o.out, "Uploading")) << o.out;
    EXPECT_TRUE(f.uploads().empty());
    // Both archives existed while the second docker save ran, and are gone now.
    auto during = f.box.read(f.docker / "tmp-during-save");
    EXPECT_EQ(count(during, "tess-forward-"), 2u) << during;
    EXPECT_TRUE(listDir(f.tmp).empty());
    pid_t saver = std::stoi(f.box.read(f.docker / "saving"));
    EXPECT_EQ(::kill(saver, 0), -1);
  }
}

// Ctrl-C while the registry pull waits on its token service: the layout directory
// and the archive go with it.
TEST(Forward, InterruptDuringARegistryPullLeavesNoLayoutBehind) {
  REQUIRE_PLATFORM();
  ForwardBox f;
  // Asked for a token, the realm notes what the temporary directory holds, then
  // never answers.
  fs::path asked = f.box.home / "token-asked";
  std::unique_ptr<testing::HttpStub> realm = testing::HttpStub::tcp([&](const testing::StubRequest&) {
    std::string listing;
    for (const auto& name : listDir(f.tmp)) listing += name + "\n";
    std::ofstream(asked.string() + ".new") << listing;
    fs::rename(asked.string() + ".new", asked);
    return testing::StubAnswer{.hang = true};
  });
  std::unique_ptr<testing::HttpStub> registry = testing::HttpStub::tcp([&](const testing::StubRequest&) {
    return testing::StubAnswer{
        401, {{"WWW-Authenticate", "Bearer realm=\"" + realm->url() + "/token\",service=\"stub\""}}, ""};
  });
  const std::string app = "127.0.0.1:" + std::to_string(registry->port()) + "/team/app:1";
  f.compose("services:\n  web:\n    image: " + app + "\n");

  auto o = f.deploy({"--yes"}, {.signal = SIGINT, .signalWhenFile = asked});
  EXPECT_EQ(o.exitCode, 1) << o.all();
  EXPECT_EQ(o.err, "tess: interrupted\n");
  EXPECT_TRUE(f.uploads().empty());
  auto during = f.box.read(asked);
  EXPECT_TRUE(has(during, "tess-oci-") && has(during, "tess-forward-")) << during;
  EXPECT_TRUE(listDir(f.tmp).empty());
  // The engine was not asked for a copy after the interrupt.
  EXPECT_FALSE(fs::exists(f.docker / "calls")) << f.dockerCalls();
}

}  // namespace
}  // namespace tess::e2e
