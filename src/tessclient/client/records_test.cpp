/*
 * Decodes sample answers into the records to pin down the decoding rules. Absent and null
 * optionals stay empty while zero is a value. Unknown keys are ignored, unknown status words are
 * kept, and a size beyond 32 bits still fits. A wrong type fails with a DecodeError that names the
 * full key path.
 */
#include "tessclient/client/records.h"

#include <gtest/gtest.h>

#include "json/json_field.h"

using namespace tess::client;

TEST(Records, OptionalFieldsTellAbsentAndNullFromAValue) {
  // Absent, null, zero and twelve: only the last two must give a value.
  struct {
    const char* json;
    std::optional<int64_t> currentSeq;
  } cases[] = {
      {R"({"slug":"web"})", std::nullopt},
      {R"({"slug":"web","currentSequence":null})", std::nullopt},
      {R"({"slug":"web","currentSequence":0})", 0},
      {R"({"slug":"web","currentSequence":12})", 12},
  };
  for (auto& c : cases) {
    auto app = tess::json::Json::parse(c.json).get<Application>();
    EXPECT_EQ(app.currentSeq, c.currentSeq) << c.json;
  }
}

TEST(Records, ApplicationWithDeploymentsDecodes) {
  // unknownKey must be ignored. r2's status is a word the program does not define. r3 has only id
  // and name, so its status stays empty and its failure absent.
  auto app = tess::json::Json::parse(R"({
    "slug": "web", "name": "Web", "organization": "acme", "isolationLevel": "shared", "url": "https://p/web",
    "protection": {"mode": "basic", "hasCredential": true},
    "unknownKey": [1, 2],
    "deployments": [
      {"id": "r1", "name": "main", "status": "running", "sequence": 4, "running": true, "activatable": false,
       "failure": null,
       "databases": [{"service": "db", "kind": "copy", "sizeBytes": 5000000000, "made": true}]},
      {"id": "r2", "name": "feature-x", "status": "quarantined", "sequence": 2,
       "failure": {"reference": "F-12", "url": "https://p/f/12"}},
      {"id": "r3", "name": "old"}
    ]})").get<Application>();
  EXPECT_EQ(app.protection.mode, "basic");
  EXPECT_TRUE(app.protection.hasCredential);
  EXPECT_EQ(app.deploymentNames(), (std::vector<std::string>{"main", "feature-x", "old"}));
  EXPECT_TRUE(app.hasDeployment("main"));
  EXPECT_FALSE(app.hasDeployment("Main"));
  auto& d = app.deployments;
  EXPECT_EQ(d[0].status, StatusRunning);
  EXPECT_FALSE(d[0].failure);
  ASSERT_EQ(d[0].databases.size(), 1u);
  // Five billion is above the 32-bit range, so sizeBytes has to be decoded as 64-bit.
  EXPECT_EQ(d[0].databases[0].sizeBytes, 5000000000);
  EXPECT_EQ(fmt::format("{}", d[1].status), "quarantined");
  ASSERT_TRUE(d[1].failure);
  EXPECT_EQ(d[1].failure->reference, "F-12");
  EXPECT_FALSE(d[2].failure);
  EXPECT_TRUE(d[2].status.empty());
}

TEST(Records, EndpointAndRevisionOptionals) {
  auto e = tess::json::Json::parse(R"({"service":"web","protocol":"tcp","port":443,"targetPort":8080,"host":null,
                           "hostUnknownReason":"edge pending"})").get<Endpoint>();
  EXPECT_FALSE(e.host);
  EXPECT_EQ(e.port, 443);
  EXPECT_FALSE(e.url);
  EXPECT_EQ(e.hostUnknownReason.value_or(""), "edge pending");
  auto r = tess::json::Json::parse(R"({"id":"r","sequence":3,"status":"built","supersededBy":4})").get<Revision>();
  EXPECT_EQ(r.supersededBy, 4);
  EXPECT_EQ(r.status, StatusBuilt);
}

TEST(Records, WrongTypesFailNamingTheKey) {
  // A top-level array is rejected because an identity must be an object.
  EXPECT_THROW(tess::json::Json::parse(R"([1])").get<Identity>(), tess::json::DecodeError);
  try {
    tess::json::Json::parse(R"({"deployments":[{"failure":{"reference":7}}]})").get<Application>();
    FAIL() << "decoded";
  } catch (const tess::json::DecodeError& e) {
    // The message spells out the path to the bad value, array index included, followed by the type
    // mismatch.
    EXPECT_STREQ(e.what(), "deployments[0].failure.reference: type must be string, but is number");
  }
}
