/*
 * Checks known encodings, one for each padding length, in both directions. Also checks that the
 * decoder tolerates foreign characters, early padding and truncated input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  const struct {
    std::string_view plain;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"user:pw", "dXNlcjpwdw=="},
      {std::string_view("\xff\x00\xfe\x3e\x3f", 5), "/wD+Pj8="},  // every bit pattern, '+' and '/'
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded) << c.encoded;
    EXPECT_EQ(base64Decode(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding) {
  EXPECT_EQ(base64Decode("dXNl\r\ncjpw dw=="), "user:pw");
  // The text after the first '=' is ignored even though it is valid base64.
  EXPECT_EQ(base64Decode("Zg==Zm9v"), "f");
  EXPECT_EQ(base64Decode("Zm9"), "fo");  // unpadded: whole bytes only
  // One character holds only six bits, less than a byte, so nothing comes out.
  EXPECT_EQ(base64Decode("Z"), "");
}

}  // namespace
}  // namespace tess::base
