// IP addresses in their textual forms, as the system's own parser reads and writes
// them (dotted-quad IPv4, RFC 4291 IPv6).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tess::os {

struct IPAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // network order; an IPv4 address uses the first 4
};

// The address `text` spells, or none when it is not an IPv4 or IPv6 address.
std::optional<IPAddress> parseIPAddress(std::string_view text);

// The text of a 4- or 16-byte address; empty for any other length.
std::string formatIPAddress(std::span<const uint8_t> bytes);

}  // namespace tess::os
