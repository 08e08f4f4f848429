/*
 * Checks that parseIPAddress accepts IPv4 and IPv6 text, including the IPv4-mapped IPv6 form, and
 * rejects malformed, bracketed, padded or NUL-trailed text, and that formatting gives the same
 * text back.
 */
#include "os/ip_address.h"

#include <gtest/gtest.h>

namespace tess::os {
namespace {

TEST(IPAddress, ParsesBothFamiliesAndRefusesTheRest) {
  auto v4 = parseIPAddress("127.0.0.1");
  ASSERT_TRUE(v4);
  EXPECT_FALSE(v4->v6);
  EXPECT_EQ(formatIPAddress(std::span(v4->bytes).first(4)), "127.0.0.1");

  auto mapped = parseIPAddress("::ffff:10.0.0.1");
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->v6);
  // The mapped form holds 0xff in bytes 10 and 11 and the IPv4 address in bytes 12 to 15.
  EXPECT_EQ(mapped->bytes[10], 0xff);
  EXPECT_EQ(mapped->bytes[12], 10);
  EXPECT_EQ(formatIPAddress(mapped->bytes), "::ffff:10.0.0.1");

  for (const char* bad : {"", "1.2.3", "1.2.3.256", "01.2.3.4x", "::1::2", "[::1]", "localhost", "1.2.3.4 "})
    EXPECT_FALSE(parseIPAddress(bad)) << bad;
  // Text after a NUL is not part of the address.
  EXPECT_FALSE(parseIPAddress(std::string_view("1.2.3.4\0junk", 12)));
  // An empty span is neither 4 nor 16 bytes long, so it formats as empty text.
  EXPECT_EQ(formatIPAddress(std::span<const uint8_t>()), "");
}

}  // namespace
}  // namespace tess::os
