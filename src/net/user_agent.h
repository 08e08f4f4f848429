// The User-Agent every request and WebSocket handshake carries:
// "tess/VERSION (OS; ARCH)", set once by the entry; "tess" until then.
#pragma once

#include <string>

namespace tess::net {

void setUserAgent(std::string value);
std::string userAgent();

}  // namespace tess::net
