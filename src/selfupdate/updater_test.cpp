// The whole run against the local platform's published channels, in process, so
// that the running version can be any a build might carry.
#include "selfupdate/updater.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "localplatform/release_signature.h"
#include "localplatform/server.h"
#include "selfupdate/download.h"
#include "selfupdate/platform.h"
#include "selfupdate/release_fetch.h"

namespace tess::selfupdate {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates the parent directories first so a file under a fresh channel directory can be written in
// one call; an existing file is overwritten.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as an empty string rather than failing.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The key pair test builds trust, whatever key this build has compiled in.
const fs::path kKeys = fs::path(TESS_SOURCE_DIR) / "tests" / "keys";
// Read once at start-up: the server signs with the private key and updater() trusts the public
// one, so trust in these tests never rests on the key compiled into the build.
const std::string kTestPrivateKey = readFile(kKeys / "release_test_private.pem");
const std::string kTestPublicKey = readFile(kKeys / "release_test_public.pem");
// A private key other than the test release key, for the route whose signatures must not verify.
const std::string kStrangerKey = readFile(kKeys / "stranger_private.pem");

// A stable manifest for this platform whose archive lies at url.
std::string manifestWith(const std::string& channel, const std::string& url) {
  // Only channel and url vary; os and arch are this build's, so the updater's platform choice
  // finds the single artifact and goes on to check its url.
  return R"({"channel":")" + channel + R"(","version":"0.1.81","artifacts":[{"os":")" + std::string(buildOS()) +
         R"(","arch":")" + std::string(buildArch()) + R"(","file":"t.tar.gz","sha256":"00","size":1,"url":")" + url +
         R"("}]})";
}

// A releases directory served by the local platform, and an installed executable
// for the updater to replace.
class UpdaterTest : public ::testing::Test {
protected:
  // Each test gets its own root from mkdtemp, which replaces XXXXXX with a unique suffix; it holds
  // the releases tree the server serves and a bin directory with an executable, mode 0755, whose
  // text "installed build" failing cases check is still there.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tess-updater-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    releases = root / "releases";
    fs::create_directories(releases);
    bin = root / "bin";
    exe = bin / "tess";
    writeFile(exe, "installed build");
    fs::permissions(exe, fs::perms(0755));

    localplatform::ServerOptions o;
    // Port 0 lets the server pick a free port, which is why expected messages are built from
    // baseURL() at run time.
    o.port = 0;
    o.token = "t";
    o.releasesDir = releases.string();
    // Manifests the server publishes are signed with the test private key, matching the public key
    // updater() installs.
    o.releaseKey = kTestPrivateKey;
    o.extraRoutes = [](localplatform::Router& r, localplatform::State&) {
      // Manifests a real platform might answer badly, each under its own prefix so
      // that the prefix can be the origin; signed, as a faulty release would be.
      auto trusted = localplatform::ReleaseSigner::fromPEM(kTestPrivateKey).value();
      // Registers GET prefix/install/{m}: a name not ending in .sig gets the given status and body
      // whatever channel it names; a .sig name gets the signer's signature over that same body, or
      // a 404 when there is no signer.
      auto answer = [&r](std::string prefix, int status, std::string body,
                         std::optional<localplatform::ReleaseSigner> signer) {
        r.add(
            "GET", prefix + "/install/{m}",
            [status, body, signer](localplatform::Request& req, localplatform::Reply& rep) {
              if (!req.params["m"].ends_with(".sig")) return rep.send(status, {}, body);
              if (!signer) return rep.send(404, {}, "404 page not found\n");
              rep.send(200, {}, signer->sign(body));
            },
            localplatform::Access::Public);
      };
      // What a server that is not the release origin, or one in between, would send.
      std::string valid = manifestWith("stable", "https://tessary.example/t.tar.gz");
      // Each prefix is used as an origin by a test: /unsigned answers the manifest but 404s its
      // .sig, and /otherchannel serves a correctly signed dev manifest where stable is asked for.
      answer("/unsigned", 200, valid, std::nullopt);
      answer("/stranger", 200, valid, localplatform::ReleaseSigner::fromPEM(kStrangerKey).value());
      answer("/otherchannel", 200, manifestWith("dev", "https://tessary.example/t.tar.gz"), trusted);
      answer("/plainurl", 200, manifestWith("stable", "http://tessary.example/t.tar.gz"), trusted);
      answer("/html", 200, "<html>", trusted);
      answer("/typed", 200, R"({"version":"1","artifacts":[{"os":"linux","size":"big"}]})", trusted);
      answer("/noversion", 200, R"({"channel":"stable","version":""})", trusted);
      // A 503 whose "error" key the updater is expected to show together with the status.
      answer("/explained", 503, R"({"error":"releases are being published, try again in a minute"})", trusted);
      answer("/bare", 500, "oops", trusted);
    };
    server = std::move(localplatform::Server::start(o).value());
  }
  void TearDown() override {
    // The server is stopped before the directory it serves is removed.
    server.reset();
    fs::remove_all(root);
  }

  // Lays out releases/<channel>/version and releases/<channel>/tess-<os>-<arch>; an empty platform
  // means this build's own, and publishing a channel again rewrites its version file.
  void publish(const std::string& channel, const std::string& version, const std::string& build,
               std::string platform = "") {
    if (platform.empty()) platform = std::string(buildOS()) + "-" + std::string(buildArch());
    writeFile(releases / channel / "version", version + "\n");
    writeFile(releases / channel / ("tess-" + platform), build);
  }

  // An updater aimed at this fixture's server, trusting the test key, writing progress into out
  // and replacing exe instead of the test binary; the locator reports mode 0755, which a replaced
  // file is expected to keep.
  Updater updater(std::string version, std::string channel = "") {
    Updater u;
    u.origin = server->baseURL();
    u.publicKey = kTestPublicKey;
    u.version = std::move(version);
    u.channel = std::move(channel);
    u.out = &out;
    u.executable = [this]() -> base::Result<LocatedExecutable> { return LocatedExecutable{exe.string(), 0755}; };
    return u;
  }

  // Used to check that a run, successful or not, leaves nothing in bin but tess.
  std::vector<std::string> binFiles() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename().string());
    return names;
  }

  fs::path root, releases, bin, exe;
  std::unique_ptr<localplatform::Server> server;
  std::ostringstream out;
};

TEST_F(UpdaterTest, ChoosesTheChannelAndAnnouncesTheMove) {
  struct Case {
    const char* name;
    const char* running;
    const char* channelFlag;
    std::map<std::string, std::string> published;  // channel -> version
    std::string wantBuild;                         // the channel whose build is installed
    std::string wantOut;
  };
  // Example: running 0.1.80-snapshot-6503187 with dev at that same snapshot and stable at 0.1.80,
  // the release compares newer, so the run leaves dev for stable; a release that asks for dev and
  // finds an older snapshot is announced as rolling back.
  const Case cases[] = {
      {"snapshot, newer snapshot on dev", "0.1.80-snapshot-6503187", "",
       {{"stable", "0.1.80"}, {"dev", "0.1.81-snapshot-abc"}}, "dev",
       "Updating tess 0.1.80-snapshot-6503187 → 0.1.81-snapshot-abc from @ (dev channel)\n"},
      {"snapshot overtaken by its release", "0.1.80-snapshot-6503187", "",
       {{"stable", "0.1.80"}, {"dev", "0.1.80-snapshot-6503187"}}, "stable",
       "Leaving the dev channel: tess follows stable from here.\n"
       "Updating tess 0.1.80-snapshot-6503187 → 0.1.80 from @ (stable channel)\n"},
      {"snapshot without a stable manifest", "0.1.80-snapshot-6503187", "", {{"dev", "0.1.81-snapshot-abc"}}, "dev",
       "Updating tess 0.1.80-snapshot-6503187 → 0.1.81-snapshot-abc from @ (dev channel)\n"},
      {"release asks for dev", "0.1.80", "dev", {{"stable", "0.1.80"}, {"dev", "0.1.81-snapshot-x"}}, "dev",
       "Leaving the stable channel: tess follows dev from here.\n"
       "Updating tess 0.1.80 → 0.1.81-snapshot-x from @ (dev channel)\n"},
      {"release asks for an older dev", "0.1.80", "dev", {{"dev", "0.1.80-snapshot-x"}}, "dev",
       "Leaving the stable channel: tess follows dev from here.\n"
       "Rolling back tess 0.1.80 → 0.1.80-snapshot-x from @ (dev channel)\n"},
      {"unreleased build names a channel", "dev", " Stable\t", {{"stable", "0.1.81"}}, "stable",
       "Updating tess dev → 0.1.81 from @ (stable channel)\n"},
      {"release follows stable", "v0.1.79", "", {{"stable", "0.1.81"}, {"dev", "0.1.82-snapshot-y"}}, "stable",
       "Updating tess v0.1.79 → 0.1.81 from @ (stable channel)\n"},
  };
  // Each case resets releases, exe and out, and publishes builds whose text names channel and
  // version, so the installed bytes show which channel won.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(releases);
    fs::create_directories(releases);
    writeFile(exe, "installed build");
    out.str("");
    for (auto& [channel, version] : c.published) publish(channel, version, channel + " build " + version);

    // The " Stable\t" case expects stable to be chosen, so run normalises the flag before
    // choosing.
    auto r = updater(c.running, c.channelFlag).run(base::Context::background());
    ASSERT_TRUE(r) << r.error().text();
    std::string version = c.published.at(c.wantBuild);
    std::string want = c.wantOut;
    // @ marks where the origin goes, since the server's port is only known at run time.
    want.replace(want.find('@'), 1, server->baseURL());
    EXPECT_EQ(out.str(), want + "Installed tess " + version + " to " + exe.string() + "\n");
    EXPECT_EQ(readFile(exe), c.wantBuild + " build " + version);
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tess"});
  }
}

// A snapshot without a flag follows dev; when the dev manifest fails or is absent, the run fails
// with advice instead of falling back to the published stable 0.1.80, prints nothing and leaves
// the file.
TEST_F(UpdaterTest, ADevManifestThatCannotBeReadNeitherLeavesTheChannelNorRollsBack) {
  struct Case {
    const char* name;
    bool devPublished;
  };
  for (const Case& c : {Case{"dev manifest answered 503 once", true}, Case{"no dev manifest", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(releases);
    fs::create_directories(releases);
    writeFile(exe, "installed build");
    out.str("");
    publish("stable", "0.1.80", "stable build");
    if (c.devPublished) {
      publish("dev", "0.1.81-snapshot-abc", "dev build");
      // The fault carries no Retry-After, so its 503 is taken as it is rather than asked again.
      server->script().add(localplatform::Fault{.path = "/install/dev.json",
                                                .status = 503,
                                                .body = R"({"error":"releases are being published"})"});
    }
    auto r = updater("0.1.80-snapshot-6503187").run(base::Context::background());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().ends_with(
        "\ntess 0.1.80-snapshot-6503187 is left as it is; pass --channel stable to follow the stable channel instead"))
        << r.error().text();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(readFile(exe), "installed build");
  }
}

// When the channel's version equals the running one, run succeeds, says so and writes nothing.
TEST_F(UpdaterTest, TheNewestBuildAlreadyRunningIsLeftAlone) {
  publish("stable", "0.1.81", "stable build");
  ASSERT_TRUE(updater("0.1.81").run(base::Context::background()));
  EXPECT_EQ(out.str(), "tess 0.1.81 is already the newest build on the stable channel.\n");
  EXPECT_EQ(readFile(exe), "installed build");
}

// Overriding os and arch selects the windows-amd64 build over this platform's, and its bytes end
// up as the executable.
TEST_F(UpdaterTest, AWindowsBuildComesAsAZipHoldingTessExe) {
  publish("stable", "0.1.81", "linux build");
  publish("stable", "0.1.81", "windows build", "windows-amd64");
  Updater u = updater("0.1.80");
  u.os = "windows";
  u.arch = "amd64";
  auto r = u.run(base::Context::background());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(readFile(exe), "windows build");
}

TEST_F(UpdaterTest, FailuresLeaveTheExecutableAlone) {
  // Stable gets a build only for windows-amd64, so the "no build for this platform" case finds
  // 0.1.81 without an archive for the test's platform.
  publish("stable", "0.1.81", "stable build", "windows-amd64");
  publish("dev", "0.1.82-snapshot-z", "dev build");
  // The dev channel gets a bad-checksum file, and the case that runs with --channel dev expects a
  // checksum mismatch on its archive.
  writeFile(releases / "dev" / "bad-checksum", "");
  std::string base = server->baseURL();
  struct Case {
    const char* name;
    std::string endpoint;
    const char* running;
    const char* channelFlag;
    std::string want;  // the whole message, or its start when it ends in "..."
  };
  // The BETA case points at port 1, where nothing listens, and still expects the channel error, so
  // the flag is checked, and lowercased, before any request.
  const Case cases[] = {
      {"not a channel, asked before any request", "http://127.0.0.1:1", "0.1.80", "BETA",
       "\"beta\" is not a channel; tess publishes stable and dev"},
      {"unreleased build without a channel", base, "dev", "",
       "this is an unreleased local build (version \"dev\"), so it follows no channel\n"
       "name the one to replace it from:\n    tess update --channel stable"},
      {"no build for this platform", base, "0.1.80", "",
       "the stable channel publishes no tess 0.1.81 build for " + std::string(buildOS()) + "/" +
           std::string(buildArch())},
      {"wrong checksum", base, "0.1.80", "dev", "checksum mismatch on tess_0.1.82-snapshot-z_..."},
      {"no manifest on either channel", base + "/bare", "0.1.80-snapshot-1", "",
       base + "/bare did not give the dev channel manifest (500 Internal Server Error)\ntess 0.1.80-snapshot-1 is left as it is; "
              "pass --channel stable to follow the stable channel instead"},
      {"manifest not JSON", base + "/html", "0.1.80", "", "the stable manifest is not JSON: ..."},
      {"manifest of the wrong shape", base + "/typed", "0.1.80", "",
       "the stable manifest is not JSON: artifacts[0].size: ..."},
      {"manifest without a version", base + "/noversion", "0.1.80", "", "the stable manifest names no version"},
      {"the platform's own words", base + "/explained", "0.1.80", "",
       "releases are being published, try again in a minute (503 Service Unavailable)"},
      {"nothing listening", "http://127.0.0.1:1", "0.1.80", "",
       "asking http://127.0.0.1:1 what is on the stable channel: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Updater u = updater(c.running, c.channelFlag);
    u.origin = c.endpoint;
    auto r = u.run(base::Context::background());
    ASSERT_FALSE(r);
    // A want ending in "..." is a prefix: "the stable manifest is not JSON: ..." accepts any
    // parser detail after the colon.
    if (c.want.ends_with("..."))
      EXPECT_THAT(r.error().text(), StartsWith(c.want.substr(0, c.want.size() - 3)));
    else
      EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(readFile(exe), "installed build");
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tess"});
  }
}

// The archive's checksum proves nothing when the server that names it could be
// anyone's: only a manifest signed with the release key is taken, and the release
// origin is reached over https (or at a loopback address).
TEST_F(UpdaterTest, OnlyASignedManifestFromASafeOriginIsTaken) {
  publish("stable", "0.1.81", "stable build");
  std::string base = server->baseURL();
  struct Case {
    const char* name;
    std::string origin;
    std::string publicKey;  // empty: the test key
    std::string want;
  };
  // The case trusting another key reads the built-in public key while the fixture server signs
  // with the test key, so it expects the mismatch message for the plain base origin.
  const Case cases[] = {
      {"no signature", base + "/unsigned", "",
       base + "/unsigned publishes the stable manifest without a signature (" + base +
           "/unsigned/install/stable.json.sig answers 404 Not Found) \u2014 tess installs only builds whose manifest "
           "is signed with its release key"},
      {"signed with another key", base + "/stranger", "",
       "the stable manifest from " + base + "/stranger is not signed with tess's release key (the signature does "
       "not match) \u2014 it is refused, whoever sent it"},
      {"a tess that trusts another key", base, readFile(fs::path(TESS_SOURCE_DIR) / "src" / "selfupdate" / "release_public_key.pem"),
       "the stable manifest from " + base + " is not signed with tess's release key (the signature does not match) "
       "\u2014 it is refused, whoever sent it"},
      {"the other channel's signed manifest", base + "/otherchannel", "",
       "the stable manifest from " + base + "/otherchannel is signed for the \"dev\" channel \u2014 it is refused"},
      {"plain http to another host", "http://tessary.example", "",
       "refusing to update from http://tessary.example: releases come over https only (plain http only from a "
       "loopback address)"},
      {"an archive over plain http", base + "/plainurl", "",
       "refusing to download t.tar.gz from http://tessary.example/t.tar.gz: releases come over https only (plain "
       "http only from a loopback address)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Updater u = updater("0.1.80");
    u.origin = c.origin;
    // An empty publicKey keeps the test key that updater() set.
    if (!c.publicKey.empty()) u.publicKey = c.publicKey;
    out.str("");
    auto r = u.run(base::Context::background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.want);
    EXPECT_EQ(readFile(exe), "installed build");
    EXPECT_EQ(binFiles(), std::vector<std::string>{"tess"});
  }
}

TEST_F(UpdaterTest, ChecksumsCompareWithoutRegardToCase) {
  publish("stable", "0.1.81", "stable build");
  Updater u = updater("0.1.80");
  // prepare runs first, as resolve requires; it also builds the default client the downloads below
  // use.
  u.prepare();
  auto choice = u.resolve(base::Context::background()).value();
  Artifact a = choice.manifest.artifacts.at(0);
  std::string right = a.shA256;

  // An all-uppercase checksum must still match the digest the download hashes to.
  for (char& ch : a.shA256) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  auto whole = downloadArtifact(base::Context::background(), *u.httpClient, a);
  ASSERT_TRUE(whole);

  a.shA256 = right;
  // Changing only the last digit, 0 to 1 or anything else to 0, makes the checksum differ by one
  // character; the message shows both values.
  a.shA256.back() = right.back() == '0' ? '1' : '0';
  auto r = downloadArtifact(base::Context::background(), *u.httpClient, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "checksum mismatch on " + a.file + ": the manifest says " + a.shA256 +
                                  ", the download hashes to " + right + " — nothing was replaced");

  // Published larger than what arrived: the connection closed early.
  a.size = int64_t(whole->size()) + 100;
  a.shA256 = right;
  // The size promises 100 bytes more than arrive: if 300 arrive, the error reads "300 of 400
  // bytes".
  r = downloadArtifact(base::Context::background(), *u.httpClient, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("downloading {}: download cut short ({} of {} bytes) — nothing was replaced",
                                          a.file, a.size - 100, a.size));

  // A url under the origin that names no file gives the server's 404 and the file name.
  a.url = server->baseURL() + "/install/stable/missing.tar.gz";
  r = downloadArtifact(base::Context::background(), *u.httpClient, a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "downloading " + a.file + ": 404 Not Found");
}

// A busy origin names when to come back: each release file is asked for again then,
// a bounded number of times; an answer without a Retry-After is taken as it is.
TEST_F(UpdaterTest, ABusyOriginIsAskedAgainAfterItsRetryAfter) {
  publish("stable", "0.1.81", "stable build");
  struct Case {
    const char* path;  // of the fault, and of the requests counted
    int times;         // busy answers
    int wantAsks;
    std::string wantError;  // empty: the update succeeds
  };
  // Each case makes one release file busy with Retry-After 1: one busy answer costs one extra ask
  // and the update still succeeds; a times of -1 keeps it busy, so the run gives up after
  // kReleaseFetchAsks asks with the platform's error text and status.
  const Case cases[] = {
      {"/install/stable.json", 1, 2, ""},
      {"/install/stable.json.sig", 1, 2, ""},
      {"/install/stable/*", 1, 2, ""},
      {"/install/stable.json", -1, kReleaseFetchAsks, "busy (503 Service Unavailable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    writeFile(exe, "installed build");
    // Faults and the request log are cleared per case so counts do not carry over; exe is
    // rewritten because a successful case replaced it.
    server->script().clear();
    server->script().clearRequests();
    server->script().add(localplatform::Fault{.path = c.path,
                                              .status = 503,
                                              .headers = {{"Retry-After", "1"}},
                                              .body = R"({"error":"busy"})",
                                              .times = c.times});
    auto r = updater("0.1.80").run(base::Context::background());
    int asks = 0;
    std::string prefix = std::string(c.path).substr(0, std::string(c.path).find('*'));
    for (auto& req : server->script().requests())
      asks += c.path[prefix.size()] == '*' ? req.target.starts_with(prefix) : req.target == c.path;
    EXPECT_EQ(asks, c.wantAsks);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(readFile(exe), "stable build");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.wantError);
      EXPECT_EQ(readFile(exe), "installed build");
    }
  }
}

// A snapshot run asks for dev first; that request hangs, the thread waits until the server has
// logged a request and cancels, and the error must not carry the --channel stable advice a failed
// dev manifest gets.
TEST_F(UpdaterTest, ACancelledManifestFetchSaysSoAndSuggestsNoOtherChannel) {
  publish("dev", "0.1.81-snapshot-abc", "dev build");
  server->script().add(localplatform::Fault{.kind = localplatform::Fault::Kind::Hang, .path = "/install/dev.json"});
  auto ctx = base::Context::background().withCancel();
  std::thread interrupt([&] {
    while (server->script().requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ctx.cancel();
  });
  auto r = updater("0.1.80-snapshot-1").run(ctx);
  // Joined before asserting so the thread never outlives ctx or the fixture.
  interrupt.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the update check was cancelled; tess 0.1.80-snapshot-1 is left as it is");
  EXPECT_EQ(readFile(exe), "installed build");
}

}  // namespace
}  // namespace tess::selfupdate
