/*
 * Tests the duration check against accepted forms, such as fractions and joined units, and
 * rejected ones, such as bare numbers, spaces, signs and unknown or uppercase units.
 */
#include "compose/duration.h"

#include <gtest/gtest.h>

namespace tess::compose {
namespace {

TEST(ComposeDuration, UnitsJoinedWithoutSeparators) {
  for (const char* ok : {"0", "10s", "1m30s", "1h5m30s20ms", "1.5s", ".5s", "2.m", "500ms", "100us", "100\xC2\xB5s",
                         "7ns", "0s"})
    EXPECT_TRUE(isComposeDuration(ok)) << ok;
  for (const char* bad : {"", "30", "1m30", "s", "10 s", "-5s", "+5s", "1d", "10S", "1.5", ".s", "1m 30s", "5sec",
                          "abc"})
    EXPECT_FALSE(isComposeDuration(bad)) << bad;
}

}  // namespace
}  // namespace tess::compose
