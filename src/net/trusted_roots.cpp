#include "net/trusted_roots.h"

#include <cstdlib>

#include "os/file_status.h"
#include "os/trusted_roots.h"

namespace tess::net {

namespace {

constexpr const char* bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch, Gentoo, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS, Amazon Linux
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later, Fedora
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/ssl/cert.pem",                                  // Alpine, Arch, Void
    "/etc/pki/tls/cacert.pem",                            // older RHEL derivatives
};

constexpr const char* directories[] = {
    "/etc/ssl/certs",                   // Debian, Ubuntu, Arch, openSUSE
    "/etc/pki/tls/certs",               // Fedora, RHEL
    "/var/lib/ca-certificates/pem",     // openSUSE
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::span<const char* const> rootBundles() { return bundles; }
std::span<const char* const> rootDirectories() { return directories; }

TrustedRoots findTrustedRoots(const std::string& caFile, const std::string& certFileEnv,
                              const std::string& certDirEnv, const std::string& root) {
  if (!caFile.empty()) return {caFile, "", false};
  if (!certFileEnv.empty() || !certDirEnv.empty()) return {certFileEnv, certDirEnv, false};
  // A system store (Windows) adds to whatever bundle is found; elsewhere it is empty.
  for (const char* p : bundles) {
    auto st = os::statPath(root + p);
    if (st && st->isRegular()) return {root + p, "", true};
  }
  for (const char* p : directories) {
    auto st = os::statPath(root + p);
    if (st && st->isDirectory()) return {"", root + p, true};
  }
  return {"", "", true};
}

TrustedRoots trustedRoots(const std::string& caFile) {
  return findTrustedRoots(caFile, env("SSL_CERT_FILE"), env("SSL_CERT_DIR"));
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
