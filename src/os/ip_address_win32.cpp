#include "os/ip_address.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tess::os {

std::optional<IPAddress> parseIPAddress(std::string_view text) {
  // The system's parser stops at a NUL; what follows one must not pass unseen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(text);
  IPAddress a;
  if (::inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) return a;
  a.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) return a;
  return std::nullopt;
}

std::string formatIPAddress(std::span<const uint8_t> bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return "";
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(bytes.size() == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text)) return "";
  return text;
}

}  // namespace tess::os
