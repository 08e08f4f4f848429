// Registries that misbehave, on loopback: one that never answers, one that sends a
// layer larger than its manifest declares (or without end), one that stalls in the
// middle of a layer. Every pull ends, names the registry, and leaves nothing in the
// temporary directory. Also: the bytes are reported as they arrive, and a missing
// credential helper is passed over with one warning.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "archive/sha256.h"
#include "ocipull/pull.h"
#include "registry/test_registry.h"
#include "support/http_stub.h"
#include "support/scoped_env.h"

namespace tess::ocipull {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sha(const std::string& s) { return "sha256:" + archive::sha256Hex(s); }

// A registry serving one image "app:1" whose manifest declares a 154-byte layer;
// `layer` answers the layer's request.
struct FakeRegistry {
  std::string config = "{}";
  std::string layerDigest = sha(std::string(154, 'l'));
  std::unique_ptr<testing::HttpStub> stub;

  explicit FakeRegistry(testing::StubAnswer layer) {
    nlohmann::ordered_json m{
        {"schemaVersion", 2},
        {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
        {"config", {{"mediaType", "application/vnd.oci.image.config.v1+json"}, {"digest", sha(config)}, {"size", 2}}},
        {"layers", {{{"mediaType", "application/vnd.oci.image.layer.v1.tar+gzip"}, {"digest", layerDigest},
                     {"size", 154}}}}};
    std::string manifest = m.dump();
    stub = testing::HttpStub::tcp([=, this](const testing::StubRequest& r) {
      if (r.target == "/v2/app/manifests/1")
        return testing::StubAnswer{200, {{"Content-Type", "application/vnd.oci.image.manifest.v1+json"}}, manifest};
      if (r.target == "/v2/app/blobs/" + sha(config)) return testing::StubAnswer{200, {}, config};
      if (r.target == "/v2/app/blobs/" + layerDigest) return layer;
      return testing::StubAnswer{404, {}, ""};
    });
  }
  std::string ref() const { return "127.0.0.1:" + std::to_string(stub->port()) + "/app:1"; }
  std::string host() const { return "127.0.0.1:" + std::to_string(stub->port()); }
};

class BoundedPullTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tess-bounded-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "tmp");
    env_.emplace(testing::ScopedEnv::Vars{{"DOCKER_CONFIG", dir_.string()}, {"TMPDIR", (dir_ / "tmp").string()}});
  }
  void TearDown() override {
    env_.reset();
    fs::remove_all(dir_);
  }
  base::Result<std::string> pullWithShortLimit(const std::string& ref) {
    PullOptions o;
    o.stallTimeout = 300ms;
    return pull(base::Context::background(), ref, (dir_ / "out.tar.gz").string(), o);
  }
  fs::path dir_;
  std::optional<testing::ScopedEnv> env_;
};

TEST_F(BoundedPullTest, MisbehavingRegistriesEndThePullNamingTheRegistry) {
  struct Case {
    const char* name;
    testing::StubAnswer layer;
    std::string want;  // the end of the message
  };
  testing::StubAnswer endless{200, {}, std::string(64 << 10, 'x')};
  endless.endless = true;
  testing::StubAnswer huge{200, {}, std::string(1000, 'x')};
  huge.promise = int64_t{400} << 20;
  testing::StubAnswer stalls{200, {}, std::string(10, 'l')};
  stalls.promise = 154;
  const Case cases[] = {
      {"endless", endless, "sent more than the 154 bytes the image declares"},
      {"declares 400 MB", huge, "sent more than the 154 bytes the image declares"},
      {"stalls mid-layer", stalls, "sent nothing for 300ms"},
      {"never answers", testing::StubAnswer{.hang = true}, "sent nothing for 300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg(c.layer);
    auto r = pullWithShortLimit(reg.ref());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().ends_with(c.want)) << r.error().text();
    EXPECT_NE(r.error().text().find("registry " + reg.host()), std::string::npos) << r.error().text();
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  }
}

TEST_F(BoundedPullTest, ARegistryThatNeverAnswersTheManifest) {
  auto silent = testing::HttpStub::tcp([](const testing::StubRequest&) { return testing::StubAnswer{.hang = true}; });
  auto r = pullWithShortLimit("127.0.0.1:" + std::to_string(silent->port()) + "/app:1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pull 127.0.0.1:" + std::to_string(silent->port()) +
                                  "/app:1: registry 127.0.0.1:" + std::to_string(silent->port()) +
                                  " sent nothing for 300ms");
}

TEST_F(BoundedPullTest, BytesAreReportedAndAMissingHelperIsPassedOverOnce) {
  testing::TestRegistry reg(false);
  auto img = reg.pushImage("pub/app", "1", "amd64", std::string(5000, 'p'));
  std::ofstream(dir_ / "config.json") << R"({"credsStore":"tess-test-missing-helper"})";
  std::vector<int64_t> seen;
  std::vector<std::string> warnings;
  PullOptions o;
  o.progress = [&](int64_t n) { seen.push_back(n); };
  o.warn = [&](const std::string& w) { warnings.push_back(w); };
  auto r = pull(base::Context::background(), reg.host() + "/pub/app:1", (dir_ / "a.tar.gz").string(), o);
  ASSERT_TRUE(r) << r.error().text();
  // The manifest, the config and the 5000-byte layer, counted up as they came.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GT(seen.back(), int64_t{5000} + int64_t(img.body.size()));

  auto again = pull(base::Context::background(), reg.host() + "/pub/app:1", (dir_ / "b.tar.gz").string(), o);
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], (dir_ / "config.json").string() +
                             " names the credential helper docker-credential-tess-test-missing-helper under "
                             "credsStore, but it is not installed — pulling without credentials");
}

}  // namespace
}  // namespace tess::ocipull
