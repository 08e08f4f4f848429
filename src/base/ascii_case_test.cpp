/*
 * Checks that only ASCII letters change case and that lowerFirst lowers only a leading capitalised
 * word.
 */
#include "base/ascii_case.h"

#include <gtest/gtest.h>

namespace tess::base {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // The UTF-8 bytes come out exactly as they went in.
  EXPECT_EQ(lower("Content-Type: X/Y \xC3\x89t\xC3\xA9"), "content-type: x/y \xC3\x89t\xC3\xA9");
  EXPECT_EQ(upper("from Base-1 \xC3\xA9"), "FROM BASE-1 \xC3\xA9");
  EXPECT_EQ(lower(""), "");
  EXPECT_TRUE(equalFold("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equalFold("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(equalFold("[", "{"));  // differ only in the bit that separates cases of letters
  EXPECT_FALSE(equalFold("\xC3\x89", "\xC3\xA9"));
}

TEST(AsciiCase, LowerFirstLeavesAcronymsAndShortTexts) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Could not resolve host: x", "could not resolve host: x"},
      {"SSL: no alternative certificate", "SSL: no alternative certificate"},
      {"End of file", "end of file"},
      {"OpenSSL SSL_connect: Connection reset by peer", "OpenSSL SSL_connect: Connection reset by peer"},
      {"Could:", "could:"},
      {"X", "X"},
      {"", ""},
      {"already lower", "already lower"},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerFirst(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tess::base
