// Where trust comes from, and certificates from a system store reaching OpenSSL's.
#include "net/trusted_roots.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <memory>

#include "localplatform/tls_certificate.h"
#include "support/scoped_env.h"

namespace tess::net {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr parsePEM(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return {PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free};
}

std::string der(X509* cert) {
  unsigned char* out = nullptr;
  int n = i2d_X509(cert, &out);
  std::string d(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return d;
}

bool verifies(X509_STORE* store, X509* cert) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store, cert, nullptr);
  return X509_verify_cert(ctx.get()) == 1;
}

TEST(TrustedRoots, TheSystemStoreServesOnlyWhenNothingElseIsNamed) {
  const struct {
    testing::ScopedEnv::Vars env;
    const char* caFile;
    bool systemStore;
  } cases[] = {
      {{{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}}, "", true},
      {{{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}}, "ca.pem", false},
      {{{"SSL_CERT_FILE", "bundle.pem"}, {"SSL_CERT_DIR", std::nullopt}}, "", false},
      {{{"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", "certs"}}, "", false},
      {{{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, "", true},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env(c.env);
    EXPECT_EQ(trustedRoots(c.caFile).systemStore, c.systemStore) << c.caFile;
  }
}

TEST(TrustedRoots, StoreCertificatesAnchorVerificationAndUnreadableOnesAreSkipped) {
  auto trusted = localplatform::makeSelfSignedCertificate({"127.0.0.1"});
  auto stranger = localplatform::makeSelfSignedCertificate({"127.0.0.1"});
  ASSERT_TRUE(trusted && stranger);
  auto a = parsePEM(trusted->certPEM), b = parsePEM(stranger->certPEM);
  ASSERT_TRUE(a && b);

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::string truncated = der(a.get()).substr(0, 40);
  EXPECT_EQ(addCertificates(store.get(), {truncated, der(a.get()), "", der(a.get())}), 2);
  EXPECT_TRUE(verifies(store.get(), a.get()));
  EXPECT_FALSE(verifies(store.get(), b.get()));
}

}  // namespace
}  // namespace tess::net
