#include "tessclient/client/records.h"

#include <gtest/gtest.h>

using namespace tess::client;

TEST(Records, OptionalFieldsTellAbsentAndNullFromAValue) {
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
    auto app = Json::parse(c.json).get<Application>();
    EXPECT_EQ(app.CurrentSeq, c.currentSeq) << c.json;
  }
}

TEST(Records, ApplicationWithDeploymentsDecodes) {
  auto app = Json::parse(R"({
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
  EXPECT_EQ(app.Protection.Mode, "basic");
  EXPECT_TRUE(app.Protection.HasCredential);
  EXPECT_EQ(app.DeploymentNames(), (std::vector<std::string>{"main", "feature-x", "old"}));
  EXPECT_TRUE(app.HasDeployment("main"));
  EXPECT_FALSE(app.HasDeployment("Main"));
  auto& d = app.Deployments;
  EXPECT_EQ(d[0].Status, StatusRunning);
  EXPECT_FALSE(d[0].Failure);
  ASSERT_EQ(d[0].Databases.size(), 1u);
  EXPECT_EQ(d[0].Databases[0].SizeBytes, 5000000000);
  EXPECT_EQ(fmt::format("{}", d[1].Status), "quarantined");
  ASSERT_TRUE(d[1].Failure);
  EXPECT_EQ(d[1].Failure->Reference, "F-12");
  EXPECT_FALSE(d[2].Failure);
  EXPECT_TRUE(d[2].Status.empty());
}

TEST(Records, EndpointAndRevisionOptionals) {
  auto e = Json::parse(R"({"service":"web","protocol":"tcp","port":443,"targetPort":8080,"host":null,
                           "hostUnknownReason":"edge pending"})").get<Endpoint>();
  EXPECT_FALSE(e.Host);
  EXPECT_EQ(e.Port, 443);
  EXPECT_FALSE(e.URL);
  EXPECT_EQ(e.HostUnknownReason.value_or(""), "edge pending");
  auto r = Json::parse(R"({"id":"r","sequence":3,"status":"built","supersededBy":4})").get<Revision>();
  EXPECT_EQ(r.SupersededBy, 4);
  EXPECT_EQ(r.Status, StatusBuilt);
}

TEST(Records, WrongTypesFailNamingTheKey) {
  EXPECT_THROW(Json::parse(R"([1])").get<Identity>(), DecodeError);
  try {
    Json::parse(R"({"deployments":[{"failure":{"reference":7}}]})").get<Application>();
    FAIL() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "deployments.failure.reference: type must be string, but is number");
  }
}
