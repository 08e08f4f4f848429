/*
 * Checks trimSpace with all six white-space bytes, an inner space kept, and empty or all-blank
 * input.
 */
#include "base/trim_space.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(TrimSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n\v\fa b\n"), "a b");
  EXPECT_EQ(trimSpace("ab"), "ab");
  EXPECT_EQ(trimSpace(" \n "), "");
  EXPECT_EQ(trimSpace(""), "");
}

}  // namespace
}  // namespace tess::base
