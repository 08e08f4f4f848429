/*
 * Converts between bytes and standard base64 with a bit accumulator: encoding adds eight bits per
 * byte and emits six-bit groups, and decoding does the reverse.
 */
#include "base/base64.h"

namespace tess::base {

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::string_view in) {
  std::string out;
  int val = 0, bits = -6;
  for (unsigned char c : in) {
    val = (val << 8) + c;
    for (bits += 8; bits >= 0; bits -= 6) out.push_back(kBase64Alphabet[(val >> bits) & 0x3F]);
  }
  // Leftover bits are shifted up to fill one last six-bit group with zeros. For "f", bits ends at
  // -4 and this group gives the 'g' of "Zg".
  if (bits > -6) out.push_back(kBase64Alphabet[((val << 8) >> (bits + 8)) & 0x3F]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

std::string base64Decode(std::string_view in) {
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    auto pos = kBase64Alphabet.find(c);
    if (pos == std::string_view::npos) continue;
    // Masking val to 24 bits keeps the left shifts from overflowing an int on long input.
    val = ((val << 6) + static_cast<int>(pos)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

}  // namespace tess::base
