/*
 * Checks that one instant written with different offsets parses to the same time, that fractions
 * are read, that malformed stamps are refused and that formatting then parsing gives back the
 * time.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

using namespace std::chrono;

// Builds a UTC WallTime from calendar fields, the form the expectations compare against.
WallTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return WallTime(sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s));
}

TEST(RFC3339, ReadsOffsetsAndFractions) {
  EXPECT_EQ(parseRFC3339("2026-12-16T23:04:31Z"), at(2026, 12, 16, 23, 4, 31));
  EXPECT_EQ(parseRFC3339("2026-12-17T00:34:31+01:30"), at(2026, 12, 16, 23, 4, 31));
  EXPECT_EQ(parseRFC3339("2026-12-16T21:04:31-02:00"), at(2026, 12, 16, 23, 4, 31));
  // 2024 is a leap year, so 29 February parses; ".25" adds 250 ms.
  EXPECT_EQ(parseRFC3339("2024-02-29T00:00:00.25Z"), at(2024, 2, 29, 0, 0, 0) + milliseconds(250));
}

TEST(RFC3339, RefusesWhatIsNotADateTime) {
  // Among these, 30 February fails date validation, "+0100" lacks the colon the offset needs, and
  // the trailing space fails the end-of-text check.
  for (const char* bad : {"", "soon", "2026-12-16", "2026-12-16 23:04:31Z", "2026-12-16T23:04:31",
                          "2026-12-16T23:04:31z", "2026-02-30T00:00:00Z", "2026-12-16T24:00:00Z",
                          "2026-12-16T23:04:31.Z", "2026-12-16T23:04:31+0100", "2026-12-16T23:04:31Z ",
                          "2026-13-01T00:00:00Z", "２026-12-16T23:04:31Z"})
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
}

TEST(RFC3339, FormatsWhatItReads) {
  auto t = at(1999, 1, 2, 3, 4, 5);
  EXPECT_EQ(formatRFC3339(t), "1999-01-02T03:04:05Z");
  EXPECT_EQ(parseRFC3339(formatRFC3339(t)), t);
}

}  // namespace
}  // namespace tess::base
