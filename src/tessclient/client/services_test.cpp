/*
 * Checks how servicePath escapes names and adds the organization, and how a Restoration decodes
 * when optional fields are null or missing.
 */
#include "tessclient/client/services.h"

#include <gtest/gtest.h>

#include "json/json_field.h"

namespace tess::client {
namespace {

TEST(ServicePath, NamesAreOneSegmentAndTheOrganizationAQuery) {
  struct Case {
    std::string slug, org, suffix, want;
  };
  // A slash in the slug becomes %2F, an org of "a&b c" becomes a%26b+c, and an already escaped
  // suffix is kept as passed rather than escaped twice.
  for (const Case& c : std::initializer_list<Case>{
           {"db", "", "", "https://api.test/cli/services/db"},
           {"team/db", "", "", "https://api.test/cli/services/team%2Fdb"},
           {"db", "acme", "/bindings", "https://api.test/cli/services/db/bindings?org=acme"},
           {"db", "a&b c", "/restore", "https://api.test/cli/services/db/restore?org=a%26b+c"},
           {"db", "acme", "/bindings/" + pathEscape("web/x") + "/refresh",
            "https://api.test/cli/services/db/bindings/web%2Fx/refresh?org=acme"},
       })
    EXPECT_EQ(servicePath("https://api.test", c.slug, c.org, c.suffix), c.want) << c.slug << " " << c.org;
}

TEST(ServiceRecords, RestorationCarriesTheServiceAndAbsentTimesStayAbsent) {
  // usageBytes and retiredAt are null while restorableUntil is missing entirely, so both forms
  // must leave their optionals empty.
  auto j = json::Json::parse(R"({"slug":"db","organization":"acme","engine":"postgres:17","state":"available",
                           "applications":["shop"],"usageBytes":null,"retiredAt":null,"restored":true})");
  auto r = j.get<Restoration>();
  EXPECT_EQ(r.slug, "db");
  EXPECT_EQ(r.applications, std::vector<std::string>{"shop"});
  EXPECT_TRUE(r.restored);
  EXPECT_FALSE(r.usageBytes);
  EXPECT_FALSE(r.retiredAt);
  EXPECT_FALSE(r.restorableUntil);
}

}  // namespace
}  // namespace tess::client
