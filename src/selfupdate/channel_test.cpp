/*
 * Checks each way a version maps to a channel, and the exact wording of the unreleased-build
 * error.
 */
#include "selfupdate/channel.h"

#include <gtest/gtest.h>

namespace tess::selfupdate {
namespace {

TEST(ChannelFor, FollowsTheVersion) {
  EXPECT_EQ(channelFor("0.1.80-snapshot-6503187").value(), "dev");
  EXPECT_EQ(channelFor("0.1.80").value(), "stable");
  EXPECT_EQ(channelFor("1.0.0-rc.1").value(), "stable");
  // An empty version and "dev" fail alike, and the message names "dev" even when the version was
  // empty.
  for (const char* unreleased : {"", "dev"}) {
    auto r = channelFor(unreleased);
    ASSERT_FALSE(r) << unreleased;
    EXPECT_TRUE(r.error().is(errUnreleasedBuild));
    EXPECT_EQ(r.error().text(),
              "this is an unreleased local build (version \"dev\"), so it follows no channel\n"
              "name the one to replace it from:\n"
              "    tess update --channel stable");
  }
}

}  // namespace
}  // namespace tess::selfupdate
