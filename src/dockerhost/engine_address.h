// Where the local container engine listens, from DOCKER_HOST.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::dockerhost {

struct EngineAddress {
  std::string network;  // "unix" or "tcp"
  std::string address;  // a socket path, or host:port
  bool operator==(const EngineAddress&) const = default;
};

// Unset or empty: the default socket. tcp:// and http:// give the host with its
// port, unix:// the socket path; anything else is an error.
base::Result<EngineAddress> engineAddress(std::string_view dockerHost);

}  // namespace tess::dockerhost
