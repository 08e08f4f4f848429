#include "os/trusted_roots.h"

#include <windows.h>
#include <wincrypt.h>

namespace tess::os {

namespace {

// ROOT holds the anchors; CA the intermediates a server may leave out of its chain.
std::vector<std::string> readStores() {
  std::vector<std::string> certs;
  for (const wchar_t* name : {L"ROOT", L"CA"}) {
    HCERTSTORE store = CertOpenSystemStoreW(0, name);
    if (!store) continue;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
      if (c->dwCertEncodingType & X509_ASN_ENCODING)
        certs.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    }
    CertCloseStore(store, 0);
  }
  return certs;
}

}  // namespace

const std::vector<std::string>& systemTrustedCertificates() {
  static const std::vector<std::string> certs = readStores();
  return certs;
}

}  // namespace tess::os
