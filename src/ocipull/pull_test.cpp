/*
 * End-to-end tests of pull against an in-process test registry. Each fixture makes a scratch
 * directory and points DOCKER_CONFIG at it, so credential lookup sees only what a test writes
 * there. The tests stage multi-platform indexes and single images, unpack archives with the system
 * tar, check index.json and every blob, and compare sums across repeated pulls and umasks. They
 * drive basic auth through both an auths entry and a credential helper script. TokenIssuer makes
 * RS256 tokens with the openssl command for a bearer-token flow through an HTTP stub realm, and a
 * table test checks realmMayCarryCredentials.
 */
#include "ocipull/pull.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <atomic>
#include <ctime>

#include "base/base64.h"
#include "registry/test_registry.h"
#include "support/http_stub.h"

namespace tess::ocipull {
namespace {

namespace fs = std::filesystem;

// Whole file as bytes; empty for a missing file.
std::string contentsOf(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A scratch directory that is also DOCKER_CONFIG, so no user configuration leaks in.
class PullTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-pull-XXXXXX";
    // mkdtemp rewrites tmpl in place and returns it, and dir_ copies the result before tmpl leaves
    // scope.
    dir_ = mkdtemp(tmpl);
    // Overrides any inherited DOCKER_CONFIG, so the configuration read is dir_/config.json.
    setenv("DOCKER_CONFIG", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DOCKER_CONFIG");
    fs::remove_all(dir_);
  }
  // Unpacks an archive and returns its directory.
  fs::path unpack(const fs::path& archive) {
    // Named after the archive's stem so archives unpack apart: a.tar.gz goes into x-a.tar.
    auto out = dir_ / ("x-" + archive.stem().string());
    fs::create_directories(out);
    EXPECT_EQ(std::system(("tar -xzf " + archive.string() + " -C " + out.string()).c_str()), 0);
    return out;
  }
  fs::path dir_;
  base::Context ctx_ = base::Context::background();
};

TEST_F(PullTest, IndexIsStagedWithEveryPlatform) {
  testing::TestRegistry reg(false);
  auto indexDigest = reg.pushIndex("team/app", "1");
  auto archive = dir_ / "a.tar.gz";
  auto sum = pull(ctx_, reg.host() + "/team/app:1", archive);
  ASSERT_TRUE(sum) << sum.error().text();

  auto layout = unpack(archive);
  EXPECT_EQ(contentsOf(layout / "oci-layout"), R"({"imageLayoutVersion":"1.0.0"})");
  auto index = nlohmann::json::parse(contentsOf(layout / "index.json"));
  ASSERT_EQ(index["manifests"].size(), 1u);
  // The root listed is the index itself, not one of its platform manifests.
  EXPECT_EQ(index["manifests"][0]["digest"], indexDigest);
  EXPECT_EQ(index["manifests"][0]["mediaType"], "application/vnd.oci.image.index.v1+json");
  // The index, two manifests, two configs and two layers, each under its own digest.
  size_t blobs = 0;
  for (const auto& e : fs::directory_iterator(layout / "blobs/sha256")) {
    ++blobs;
    // Each blob's file name must equal the SHA-256 of its bytes, which checks both the download
    // and where it was placed.
    EXPECT_EQ(archive::sha256Hex(contentsOf(e.path())), e.path().filename().string());
  }
  EXPECT_EQ(blobs, 7u);
  bool arm = false;
  // Finding the arm64 layer's content shows that a second platform's blobs were staged.
  for (const auto& e : fs::directory_iterator(layout / "blobs/sha256")) arm |= contentsOf(e.path()) == "layer for arm64";
  EXPECT_TRUE(arm);

  // Pulled again, the same content gives the same archive.
  auto again = pull(ctx_, reg.host() + "/team/app@" + indexDigest, dir_ / "b.tar.gz");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *sum);
  EXPECT_EQ(contentsOf(archive), contentsOf(dir_ / "b.tar.gz"));
}

TEST_F(PullTest, SameImageSameSumWhateverTheUmask) {
  testing::TestRegistry reg(false);
  reg.pushIndex("team/app", "1");
  std::map<mode_t, std::string> sums;
  // Three masks from permissive to strict; neither the header modes nor the sum may vary with
  // them.
  for (mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    // umask is process-wide, so it is restored right after the pull and before any assertion can
    // return early.
    mode_t old = ::umask(mask);
    auto archive = dir_ / ("u" + std::to_string(mask) + ".tar.gz");
    auto sum = pull(ctx_, reg.host() + "/team/app:1", archive);
    ::umask(old);
    ASSERT_TRUE(sum) << sum.error().text();
    sums[mask] = *sum;
    // Directories 0755 and files 0644 in the headers, whatever the bits on disk.
    std::string listing = dir_ / "listing";
    // cut keeps the ten mode characters of each listing line, and sort -u reduces them to the
    // distinct modes.
    ASSERT_EQ(std::system(("tar -tvzf " + archive.string() + " | cut -c1-10 | sort -u > " + listing).c_str()), 0);
    EXPECT_EQ(contentsOf(listing), "-rw-r--r--\ndrwxr-xr-x\n") << "umask " << mask;
  }
  EXPECT_EQ(sums[002], sums[022]);
  EXPECT_EQ(sums[002], sums[077]);
}

TEST_F(PullTest, SingleImageAndMissingTag) {
  testing::TestRegistry reg(false);
  auto img = reg.pushImage("solo", "v2", "amd64", "only layer");
  auto sum = pull(ctx_, reg.host() + "/solo:v2", dir_ / "s.tar.gz");
  ASSERT_TRUE(sum) << sum.error().text();
  auto index = nlohmann::json::parse(contentsOf(unpack(dir_ / "s.tar.gz") / "index.json"));
  EXPECT_EQ(index["manifests"][0]["digest"], img.digest);

  auto missing = pull(ctx_, reg.host() + "/solo:nope", dir_ / "m.tar.gz");
  ASSERT_FALSE(missing);
  // rfind at position 0 checks that the message starts with this text: the manifest fetch's 404
  // wrapped in pull's prefix.
  EXPECT_EQ(missing.error().text().rfind("pull " + reg.host() + "/solo:nope: manifest nope: unexpected status 404", 0),
            0u)
      << missing.error().text();
}

TEST_F(PullTest, BasicAuthUsesTheDockerConfiguration) {
  testing::TestRegistry reg(true);
  reg.pushImage("private/app", "1", "amd64", "secret layer");
  auto ref = reg.host() + "/private/app:1";
  auto denied = pull(ctx_, ref, dir_ / "d.tar.gz");
  ASSERT_FALSE(denied);
  // With no configuration the lookup gives none, and the registry refuses the pull.
  EXPECT_NE(denied.error().text().find("no credentials"), std::string::npos) << denied.error().text();

  // "user:pw" in base64 under auths.
  std::ofstream(dir_ / "config.json") << R"({"auths":{")" << reg.host() << R"(":{"auth":"dXNlcjpwdw=="}}})";
  auto viaAuths = pull(ctx_, ref, dir_ / "a.tar.gz");
  ASSERT_TRUE(viaAuths) << viaAuths.error().text();

  // The same through a credential helper named by credHelpers.
  auto bin = dir_ / "bin";
  fs::create_directories(bin);
  // The script reads the server from its input and answers only for "get" with this registry's
  // host, exiting 1 otherwise, the way fromHelper calls it.
  std::ofstream(bin / "docker-credential-testhelper")
      << "#!/bin/sh\nread server\n[ \"$1\" = get ] && [ \"$server\" = \"" << reg.host()
      << "\" ] || exit 1\necho '{\"ServerURL\":\"'$server'\",\"Username\":\"user\",\"Secret\":\"pw\"}'\n";
  // Owner read, write and execute bits so the script can be run.
  fs::permissions(bin / "docker-credential-testhelper", fs::perms::owner_all);
  // Rewriting config.json drops the auths entry, so a success now shows that the helper supplied
  // the credentials.
  std::ofstream(dir_ / "config.json") << R"({"credHelpers":{")" << reg.host() << R"(":"testhelper"}})";
  std::string oldPath = getenv("PATH");
  // Prepending bin puts the helper first on the search path; the old PATH is restored before the
  // assertion can return.
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  auto viaHelper = pull(ctx_, ref, dir_ / "h.tar.gz");
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(viaHelper) << viaHelper.error().text();
  // The same credentials and the same image must give the same sum.
  EXPECT_EQ(*viaHelper, *viaAuths);
}

// url switches to the base64url alphabet without padding, as JWT segments use; the x5c certificate
// stays in standard base64.
std::string base64(std::string_view in, bool url) {
  std::string out = base::base64Encode(in);
  if (url) {
    for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (out.ends_with('=')) out.pop_back();
  }
  return out;
}

// A signing key and its self-signed certificate made with the openssl command, and
// RS256 tokens of the kind a registry's token service hands out, signed with them.
class TokenIssuer {
public:
  explicit TokenIssuer(const fs::path& dir) : dir_(dir) {
    // stderr is discarded to keep test output quiet; a non-zero exit still fails the test.
    auto run = [](const std::string& cmd) { EXPECT_EQ(std::system((cmd + " 2>/dev/null").c_str()), 0) << cmd; };
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=tess-test-tokens -keyout " + key() + " -out " +
        cert());
    // DER form, since the x5c header carries the certificate as base64 of its DER bytes.
    run("openssl x509 -in " + cert() + " -outform DER -out " + (dir_ / "cert.der").string());
  }
  std::string cert() const { return (dir_ / "cert.pem").string(); }

  std::string token(const std::string& repo, const std::vector<std::string>& actions) const {
    nlohmann::ordered_json header{{"typ", "JWT"}, {"alg", "RS256"}, {"x5c", {base64(contentsOf(dir_ / "cert.der"), false)}}};
    auto now = static_cast<int64_t>(std::time(nullptr));
    // nbf a minute in the past tolerates small clock differences with the verifier.
    nlohmann::ordered_json claims{{"iss", kIssuer},
                                  {"sub", testing::kRegistryUser},
                                  {"aud", kService},
                                  {"exp", now + 3600},
                                  {"nbf", now - 60},
                                  {"iat", now},
                                  {"jti", std::to_string(++issued_)},
                                  {"access", {{{"type", "repository"}, {"name", repo}, {"actions", actions}}}}};
    // The signing input is the two base64url segments joined by a dot; the signature becomes the
    // third segment.
    std::string input = base64(header.dump(), true) + "." + base64(claims.dump(), true);
    std::ofstream(dir_ / "input") << input;
    // openssl dgst -sign with an RSA key gives a PKCS#1 v1.5 SHA-256 signature, the RS256 scheme.
    EXPECT_EQ(std::system(("openssl dgst -sha256 -sign " + key() + " -out " + (dir_ / "sig").string() + " " +
                           (dir_ / "input").string())
                              .c_str()),
              0);
    return input + "." + base64(contentsOf(dir_ / "sig"), true);
  }

  static constexpr const char* kIssuer = "tess-test-issuer";
  static constexpr const char* kService = "tess-test-registry";

private:
  std::string key() const { return (dir_ / "key.pem").string(); }
  fs::path dir_;
  mutable int issued_ = 0;
};

TEST_F(PullTest, BearerTokenComesFromTheRealmTheRegistryNames) {
  TokenIssuer issuer(dir_);
  // Scoped to pull only; a separate pull-and-push token goes to the test registry below.
  std::string pullToken = issuer.token("private/app", {"pull"});
  // The token service: a pull token for the test user's credentials and the service
  // and scope the registry's challenge named; 401 for anything else.
  std::atomic<int> asked{0};
  auto realm = testing::HttpStub::tcp([&](const testing::StubRequest& r) {
    ++asked;
    // The scope is URL-encoded: "repository:private/app:pull".
    std::string want = "/token?service=" + std::string(TokenIssuer::kService) + "&scope=repository%3Aprivate%2Fapp%3Apull";
    // Any other target or credentials gets 401, so the first pull, made without a configuration,
    // is refused here.
    if (r.target != want || r.header("Authorization") != testing::basicAuth("user", "pw"))
      return testing::StubAnswer{401, {}, R"({"details":"access denied"})"};
    return testing::StubAnswer{200, {{"Content-Type", "application/json"}},
                               nlohmann::json{{"token", pullToken}}.dump()};
  });
  testing::TestRegistry reg(testing::TokenAuth{realm->url() + "/token", TokenIssuer::kService, TokenIssuer::kIssuer,
                                               issuer.cert(), issuer.token("private/app", {"pull", "push"})});
  reg.pushIndex("private/app", "1");
  auto ref = reg.host() + "/private/app:1";

  // No credentials: the realm refuses, and so does the pull.
  auto refused = pull(ctx_, ref, dir_ / "r.tar.gz");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("token: unexpected status 401"), std::string::npos) << refused.error().text();

  std::ofstream(dir_ / "config.json") << R"({"auths":{")" << reg.host() << R"(":{"auth":"dXNlcjpwdw=="}}})";
  auto sum = pull(ctx_, ref, dir_ / "t.tar.gz");
  ASSERT_TRUE(sum) << sum.error().text();
  // One token serves the manifests and blobs of every platform.
  EXPECT_EQ(asked, 2);
  auto layout = unpack(dir_ / "t.tar.gz");
  size_t blobs = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(layout / "blobs/sha256")) ++blobs;
  EXPECT_EQ(blobs, 7u);
}

}  // namespace
}  // namespace tess::ocipull

namespace tess::ocipull {
namespace {

// Realms over TLS may be on any host, and plain HTTP may only go back to the registry's own host,
// with any port. Hosts that merely begin with the registry's name, or hide it as userinfo before
// another host, must not receive credentials.
TEST(RealmCredentials, GoOnlyOverTLSOrBackToTheRegistrysHost) {
  struct Case {
    std::string realm, registry;
    bool carries;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://auth.docker.io/token", "docker.io", true},
           {"https://elsewhere.example/token", "registry.example:5000", true},
           {"http://127.0.0.1:4000/token", "127.0.0.1:5000", true},
           {"http://registry.example/token", "registry.example", true},
           {"http://evil.example/token", "registry.example", false},
           {"http://registry.example.evil.example/token", "registry.example", false},
           {"http://registry.example@evil.example/token", "registry.example", false},
           {"ftp://registry.example/token", "other.example", false},
       })
    EXPECT_EQ(realmMayCarryCredentials(c.realm, c.registry), c.carries) << c.realm << " for " << c.registry;
}

}  // namespace
}  // namespace tess::ocipull
