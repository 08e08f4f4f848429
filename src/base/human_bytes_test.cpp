/*
 * Checks humanBytes against a table from zero up to the largest int64_t, which divides by 2^60
 * (exp 5, "E") and prints as "8.0 EiB".
 */
#include "base/human_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tess::base {
namespace {

TEST(HumanBytes, PicksTheUnitByWholeDivisionAndRoundsTheValue) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024.0 KiB"},
      {1048576, "1.0 MiB"},
      {int64_t{5} << 40, "5.0 TiB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EiB"},
  };
  // Streaming the count names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace tess::base
