// Where the certificates that TLS connections trust come from, the same for HTTP
// and WebSocket connections: a file the caller names, else $SSL_CERT_FILE and
// $SSL_CERT_DIR (each replacing the system's file or directory of roots), else the
// first bundle found where the major distributions keep theirs (rootBundles, then
// rootDirectories), and where the system keeps its roots in a store of its own
// (Windows), that store's certificates. OpenSSL's own configuration file is never
// read: one tess binary runs on every distribution, and only these places say what it
// trusts.
#pragma once

#include <openssl/x509.h>

#include <span>
#include <string>
#include <vector>

namespace tess::net {

struct TrustedRoots {
  std::string file;  // PEM bundle; empty: the system's
  std::string dir;   // hashed directory (or a ':' list of them); empty: the system's
  bool systemStore = false;  // add the system store's certificates
};

// In the order they are tried; the first that is a file wins.
std::span<const char* const> rootBundles();
// Tried only when no bundle is found; the first that is a directory wins.
std::span<const char* const> rootDirectories();

// A given file is trusted alone.
TrustedRoots trustedRoots(const std::string& caFile);

// Adds DER-encoded certificates to store, skipping any OpenSSL cannot read; how many
// it read (a certificate given twice is kept once).
int addCertificates(X509_STORE* store, const std::vector<std::string>& der);

// Adds what roots says beyond OpenSSL's own paths to store.
void addSystemStore(const TrustedRoots& roots, X509_STORE* store);

// The same, with the environment's two values given, and the known places looked for
// below `root` (a test's stand-in for /).
TrustedRoots findTrustedRoots(const std::string& caFile, const std::string& certFileEnv,
                              const std::string& certDirEnv, const std::string& root = "");

}  // namespace tess::net
