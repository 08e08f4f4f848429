// Where the certificates that TLS connections trust come from, the same for HTTP
// and WebSocket connections: a file the caller names, else $SSL_CERT_FILE and
// $SSL_CERT_DIR (each replacing the system's file or directory of roots).
#pragma once

#include <string>

namespace tess::net {

struct TrustedRoots {
  std::string file;  // PEM bundle; empty: the system's
  std::string dir;   // hashed directory (or a ':' list of them); empty: the system's
};

// A given file is trusted alone.
TrustedRoots trustedRoots(const std::string& caFile);

}  // namespace tess::net
