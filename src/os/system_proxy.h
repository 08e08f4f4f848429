// The proxy the user chose in the system's settings, for programs that read no
// environment variable: on Windows the Internet Options of the current user (a fixed
// proxy, or automatic configuration by a PAC script or by discovery); elsewhere none,
// as the environment is the settings there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess::os {

// In WinHTTP's own words, which net/ reads: proxies "host:port" or "http=host:port;
// https=host:port" (a list separated by ';' or spaces), and the hosts that bypass them
// ("<local>;*.corp.example").
struct SystemProxy {
  std::string proxies;
  std::string bypass;
};

// None for a direct connection to url.
std::optional<SystemProxy> systemProxyFor(std::string_view url);

}  // namespace tess::os
