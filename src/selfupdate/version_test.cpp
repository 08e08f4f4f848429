/*
 * Table-driven check of compareVersions covering leading v, build metadata, pre-release ordering,
 * lenient non-numeric parts and numbers wider than 64 bits.
 */
#include "selfupdate/version.h"

#include <gtest/gtest.h>

namespace tess::selfupdate {
namespace {

TEST(CompareVersions, OrdersSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build.7", "1.2.3+other", 0},
      {" v1.2.3+x ", "1.2.3", 0},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-rc", "1.0.0-9", 1},
      {"1.10.0", "1.9.0", 1},
      {"0.1.80", "0.1.80-snapshot-6503187", 1},
      {"0.1.81-snapshot-abc", "0.1.80", 1},
      {"dev", "0.0.1", -1},
      {"dev", "0", 0},
      {"1.x.3", "1.0.3", 0},
      // Numbers beyond 64 bits still compare by value.
      {"1.99999999999999999999999", "1.99999999999999999999998", 1},
      {"1.0.0-007", "1.0.0-7", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Each pair is also checked reversed, so the order must be antisymmetric.
    EXPECT_EQ(compareVersions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tess::selfupdate
