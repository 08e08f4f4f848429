// Reading the proxy settings of the system (WinHTTP's forms, see os/system_proxy.h)
// into the one proxy policy. Proxies: "host:port" for every scheme, "http=host:port"
// and "https=host:port" for one, "socks=host:port" (a SOCKS4 proxy) for any scheme
// without its own, in a list separated by ';' or spaces. Bypass: "<local>" (host
// names without a dot) and names or addresses with '*' wildcards, case-insensitive.
#pragma once

#include <optional>
#include <string_view>

#include "net/proxy_policy.h"

namespace tess::net {

// What the messages name as the origin of a proxy from the system's settings.
inline constexpr std::string_view kSystemProxyOrigin = "the Windows proxy settings";

// The proxy for a connection of scheme ("http" or "https") to host; none for direct.
std::optional<ProxyChoice> systemProxyChoice(std::string_view proxies, std::string_view bypass,
                                             std::string_view scheme, std::string_view host);

bool systemBypassMatches(std::string_view bypass, std::string_view host);

}  // namespace tess::net
