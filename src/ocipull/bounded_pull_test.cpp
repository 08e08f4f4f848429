// Registries that misbehave, on loopback: one that never answers, one that sends a
// layer larger than its manifest declares (or without end), one that stalls in the
// middle of a layer, one that lists a layer without its size, and ones whose answers
// hold fields of the wrong type. Every pull ends with an error (never an exception),
// names the registry, and leaves nothing in the temporary directory. Also: the bytes
// are reported as they arrive, and a missing credential helper is passed over with
// one warning.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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
// `layer` answers the layer's request. `edit` may change the manifest's layer
// descriptor first; with a `tokenAnswer`, requests need the bearer token that a
// token service beside the registry answers with it.
struct FakeRegistry {
  std::string config = "{}";
  std::string layerDigest = sha(std::string(154, 'l'));
  std::unique_ptr<testing::HttpStub> stub;

  explicit FakeRegistry(testing::StubAnswer layer, std::function<void(nlohmann::ordered_json&)> edit = {},
                        std::string tokenAnswer = "") {
    nlohmann::ordered_json descriptor{
        {"mediaType", "application/vnd.oci.image.layer.v1.tar+gzip"}, {"digest", layerDigest}, {"size", 154}};
    if (edit) edit(descriptor);
    nlohmann::ordered_json m{
        {"schemaVersion", 2},
        {"mediaType", "application/vnd.oci.image.manifest.v1+json"},
        {"config", {{"mediaType", "application/vnd.oci.image.config.v1+json"}, {"digest", sha(config)}, {"size", 2}}},
        {"layers", {descriptor}}};
    std::string manifest = m.dump();
    stub = testing::HttpStub::tcp([=, this](const testing::StubRequest& r) {
      if (r.target.starts_with("/token?")) return testing::StubAnswer{200, {}, tokenAnswer};
      if (!tokenAnswer.empty() && r.header("Authorization").empty())
        return testing::StubAnswer{
            401, {{"WWW-Authenticate", "Bearer realm=\"" + stub->url() + "/token\",service=\"fake\""}}, ""};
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

// Without a size the layer's download would have no bound: the endless answer below
// would fill the temporary directory until the disk is full.
TEST_F(BoundedPullTest, MissingSizesAndWronglyTypedFieldsEndThePullNamingTheRegistry) {
  testing::StubAnswer endless{200, {}, std::string(64 << 10, 'x')};
  endless.endless = true;
  struct Case {
    const char* name;
    std::function<void(nlohmann::ordered_json&)> edit;
    std::string tokenAnswer;
    std::string want;  // the message after "pull REF: registry HOST"; "..." stands for a digest or address
  };
  const std::string layer = sha(std::string(154, 'l'));
  const std::vector<Case> cases = {
      {"no size", [](auto& d) { d.erase("size"); }, "",
       ": blob " + layer + " is listed without a size, which the OCI format requires and the download needs as its "
       "bound"},
      {"size as a string", [](auto& d) { d["size"] = "12"; }, "",
       ": manifest sha256:...: layers[0].size: type must be number, but is string"},
      {"size that wraps to -1", [](auto& d) { d["size"] = UINT64_MAX; }, "",
       ": manifest sha256:...: layers[0].size: 18446744073709551615 is out of range"},
      {"digest as a number", [](auto& d) { d["digest"] = 5; }, "",
       ": manifest sha256:...: layers[0].digest: type must be string, but is number"},
      {"token as a number", {}, R"({"token": 5})",
       ": the token answer of http://127.0.0.1:...: token: type must be string, but is number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRegistry reg(endless, c.edit, c.tokenAnswer);
    auto r = pullWithShortLimit(reg.ref());
    ASSERT_FALSE(r);
    std::string text = r.error().text();
    std::string head = "pull " + reg.ref() + ": registry " + reg.host();
    ASSERT_TRUE(text.starts_with(head)) << text;
    std::string rest = text.substr(head.size());
    size_t dots = c.want.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(rest, c.want);
    } else {
      EXPECT_TRUE(rest.starts_with(c.want.substr(0, dots))) << rest;
      EXPECT_TRUE(rest.ends_with(c.want.substr(dots + 3))) << rest;
    }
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
