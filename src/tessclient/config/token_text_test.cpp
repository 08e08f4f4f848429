/*
 * Checks the message tokenFlaw gives for each kind of flaw, and the full text checkToken builds
 * when advice is given.
 */
#include "tessclient/config/token_text.h"

#include <gtest/gtest.h>

namespace tess::client::config {
namespace {

TEST(TokenText, FlawsOfWhatATokenNeverHolds) {
  struct Case {
    std::string token;
    std::string_view flaw;
  } cases[] = {
      {"tsy_live_0123456789abcdef", ""},
      {"", "is empty"},
      {"a\r\nb", "holds a line break"},
      {"a\tb", "holds a control character"},
      {"a\x7f", "holds a control character"},
      {"a b", "holds a space"},
      {"a\xc2\x85", "holds a character outside printable ASCII"},  // NEL, a C1 control
  };
  // The NEL case is two bytes above 0x7F, so it is reported as outside printable ASCII rather than
  // as a control character.
  for (auto& c : cases) EXPECT_EQ(tokenFlaw(c.token), c.flaw) << c.token;
  auto r = checkToken("x y", "$TESS_TOKEN", "check how it was set");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "refusing the API token from $TESS_TOKEN: it holds a space \u2014 check how it was set");
}

}  // namespace
}  // namespace tess::client::config
