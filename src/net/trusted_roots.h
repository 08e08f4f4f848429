// Where the certificates that TLS connections trust come from, the same for HTTP
// and WebSocket connections: a file the caller names, else $SSL_CERT_FILE and
// $SSL_CERT_DIR (each replacing the system's file or directory of roots), else the
// system's: OpenSSL's default paths, and where the system keeps its roots in a store
// of its own (Windows), that store's certificates.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

namespace tess::net {

struct TrustedRoots {
  std::string file;  // PEM bundle; empty: the system's
  std::string dir;   // hashed directory (or a ':' list of them); empty: the system's
  bool systemStore = false;  // add the system store's certificates
};

// A given file is trusted alone.
TrustedRoots trustedRoots(const std::string& caFile);

// Adds DER-encoded certificates to store, skipping any OpenSSL cannot read; how many
// it read (a certificate given twice is kept once).
int addCertificates(X509_STORE* store, const std::vector<std::string>& der);

// Adds what roots says beyond OpenSSL's own paths to store.
void addSystemStore(const TrustedRoots& roots, X509_STORE* store);

}  // namespace tess::net
