/*
 * Makes a self-signed ECDSA P-256 certificate in memory and returns it with its private key, both
 * as PEM text. The code generates the key, fills in a version 3 certificate whose issuer is its
 * own subject, and adds extensions, including subject alternative names built from the hosts. It
 * then signs with SHA-256 and encodes through memory BIOs. The `unique_ptr` aliases free every
 * OpenSSL object on each return path, including the early failures.
 */
#include "localplatform/tls_certificate.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tess::localplatform {

namespace {

// The free function is a template argument, so the deleter holds no state and the smart pointer
// stays pointer-sized.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

std::string bioText(BIO* b) {
  char* data = nullptr;
  // `BIO_get_mem_data` points into the BIO's own buffer. The string copies it before the BIO is
  // freed.
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // Without a config database, extension values cannot refer to config sections. Issuer and
  // subject are both `cert` because it signs itself.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // `X509_add_ext` stores its own copy, so the local extension is freed whether or not adding
  // succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

bool isIP(const std::string& h) {
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

}  // namespace

base::Result<CertificatePair> makeSelfSignedCertificate(const std::vector<std::string>& hosts) {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return base::failf("generate TLS key: failed");
  Cert cert(X509_new());
  // Version numbers count from zero, so 2 marks an X.509 v3 certificate, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Validity starts an hour in the past, which tolerates a small clock difference between client
  // and server.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tessary-local"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  std::string san;
  for (auto& h : hosts) {
    if (h.empty()) continue;
    if (!san.empty()) san += ",";
    san += (isIP(h) ? "IP:" : "DNS:") + h;
  }
  // CA:TRUE with keyCertSign lets the certificate act as its own root; serverAuth limits its use
  // to TLS servers. With no usable host, the alternative-name extension is left out.
  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      (!san.empty() && !addExtension(cert.get(), NID_subject_alt_name, san)))
    return base::failf("make TLS certificate: bad extension");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return base::failf("sign TLS certificate: failed");

  Bio certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
  // Passing no cipher writes the private key unencrypted.
  if (PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return base::failf("encode TLS certificate: failed");
  return CertificatePair{bioText(certBio.get()), bioText(keyBio.get())};
}

}  // namespace tess::localplatform
