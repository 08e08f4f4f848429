/*
 * Checks validUTF8 on plain, valid and broken input, expecting one replacement character for each
 * rejected byte.
 */
#include "base/valid_utf8.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(ValidUTF8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in, want;
  };
  // A truncated, overlong, surrogate or out-of-range sequence fails at its lead byte, and each
  // byte after it is then tried alone and rejected too, hence one U+FFFD per byte.
  std::vector<Case> cases = {
      {"", ""},
      {"plain \x1b[0m ascii", "plain \x1b[0m ascii"},
      {"caf\u00e9 \u2713 \U0001F680", "caf\u00e9 \u2713 \U0001F680"},
      {"a\xffz", "a\uFFFDz"},
      {"latin-1 caf\xe9!", "latin-1 caf\uFFFD!"},
      // Cut short at the end, overlong, a surrogate, beyond U+10FFFF.
      {"end \xe2\x9c", "end \uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"lone \x80 continuation", "lone \uFFFD continuation"},
  };
  for (auto& c : cases) EXPECT_EQ(validUTF8(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tess::base
