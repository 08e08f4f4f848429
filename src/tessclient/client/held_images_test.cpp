/*
 * Exercises heldImages against a local test platform that holds application shop of organization
 * local and the hashes aaa and ccc. The first test checks that each list is answered on its own
 * and that a missing list is sent as null. The second makes the platform hang and expects the
 * client's silence limit to end the call. The third checks the error prefixes for an unknown
 * application and for an answer of the wrong shape.
 */
#include "tessclient/client/held_images.h"

#include <gtest/gtest.h>

#include "localplatform/state.h"
#include "localplatform/test_server.h"

namespace tess::client {
namespace {

// An application "shop" of the organization "local", and two hashes the platform holds.
class HeldImagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server_->state().write([](localplatform::Json& doc) {
      doc["applications"].push_back({{"slug", "shop"}, {"name", "shop"}, {"organization", "local"}});
      doc["heldImages"] = {"aaa", "ccc"};
    }));
  }
  localplatform::TestServer server_;
  Client cl_{server_.base(), server_->token()};
  base::Context ctx_ = base::Context::background();
};

TEST_F(HeldImagesTest, AnswersWhichHashesAreHeldPerList) {
  // Only aaa and ccc are seeded, so bbb and ddd drop out. Each hash is asked in just one list, so
  // aaa comes back only as an image and ccc only as a context.
  std::vector<std::string> images{"aaa", "bbb"}, contexts{"ccc", "ddd"};
  auto r = heldImages(ctx_, cl_, "shop", "local", &images, &contexts);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->images, std::set<std::string>{"aaa"});
  EXPECT_EQ(r->contexts, std::set<std::string>{"ccc"});

  // A list not given travels as null and comes back empty.
  auto onlyImages = heldImages(ctx_, cl_, "shop", "", &images, nullptr);
  ASSERT_TRUE(onlyImages) << onlyImages.error().text();
  EXPECT_TRUE(onlyImages->contexts.empty());
  // The last recorded request is the second call; its exact body pins both the key order and the
  // null for the absent contexts.
  auto reqs = server_->script().requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs.back().body, R"({"contexts":null,"images":["aaa","bbb"]})");
}

// A platform that takes the lookup and never answers is given up after the silence
// limit, not waited on for ever.
TEST_F(HeldImagesTest, ASilentPlatformIsGivenUp) {
  // The hang fault applies only to this path, so the request is accepted and then never answered.
  server_.fault({.kind = localplatform::Fault::Kind::Hang, .path = "/cli/applications/shop/held-images"});
  // The 300 ms given here is what the error text must echo, tying the give-up to this client's
  // setting.
  Client impatient{server_.base(), server_->token(), std::chrono::milliseconds(300)};
  std::vector<std::string> images{"aaa"};
  auto r = heldImages(ctx_, impatient, "shop", "local", &images, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("no data for 300ms"), std::string::npos) << r.error().text();
}

TEST_F(HeldImagesTest, RefusalAndUndecodableAnswer) {
  // nope is not a seeded application, so the platform refuses the request.
  auto missing = heldImages(ctx_, cl_, "nope", "", nullptr, nullptr);
  ASSERT_FALSE(missing);
  // rfind with position 0 is a starts-with check. The next line confirms the wrapped error still
  // carries the APIError inside.
  EXPECT_EQ(missing.error().text().rfind("held images lookup failed: ", 0), 0u) << missing.error().text();
  EXPECT_NE(missing.error().find<APIError>(), nullptr);

  // The fault answers this POST with [1,2], valid JSON that is not an object, so decoding fails
  // rather than the status check.
  localplatform::Fault f;
  f.method = "POST";
  f.path = "/cli/applications/shop/held-images";
  f.body = "[1,2]";
  server_.fault(f);
  auto garbled = heldImages(ctx_, cl_, "shop", "", nullptr, nullptr);
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().text().rfind("decode held images response: ", 0), 0u) << garbled.error().text();
}

}  // namespace
}  // namespace tess::client
