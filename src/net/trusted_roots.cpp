#include "net/trusted_roots.h"

#include <cstdlib>

namespace tess::net {

TrustedRoots trustedRoots(const std::string& caFile) {
  if (!caFile.empty()) return {caFile, ""};
  TrustedRoots r;
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) r.file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) r.dir = d;
  return r;
}

}  // namespace tess::net
