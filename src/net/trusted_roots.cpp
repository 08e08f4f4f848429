#include "net/trusted_roots.h"

#include <cstdlib>

#include "os/trusted_roots.h"

namespace tess::net {

TrustedRoots trustedRoots(const std::string& caFile) {
  if (!caFile.empty()) return {caFile, "", false};
  TrustedRoots r;
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) r.file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) r.dir = d;
  r.systemStore = r.file.empty() && r.dir.empty();
  return r;
}

int addCertificates(X509_STORE* store, const std::vector<std::string>& der) {
  int added = 0;
  for (const auto& d : der) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(d.size()));
    if (!cert) continue;
    // OpenSSL keeps one copy of a certificate both stores hold.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  return added;
}

void addSystemStore(const TrustedRoots& roots, X509_STORE* store) {
  if (roots.systemStore) addCertificates(store, os::systemTrustedCertificates());
}

}  // namespace tess::net
