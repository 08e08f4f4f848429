/*
 * Loads an Ed25519 private key from PEM text through OpenSSL and signs messages with it, giving a
 * base64 line. fromPEM parses the key once and wraps it in a shared Key, so copies of a
 * ReleaseSigner all use the same EVP_PKEY, which is freed when the last copy goes.
 */
#include "localplatform/release_signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>

#include "base/base64.h"

namespace tess::localplatform {

struct ReleaseSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

base::Result<ReleaseSigner> ReleaseSigner::fromPEM(std::string_view privateKeyPEM) {
  auto key = std::make_shared<Key>();
  BIO* bio = BIO_new_mem_buf(privateKeyPEM.data(), static_cast<int>(privateKeyPEM.size()));
  // A failed BIO allocation leaves pkey null, and that is refused just below like a parse failure.
  if (bio) key->pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // Keys of any other type that parse are refused too. ERR_clear_error drops the errors OpenSSL
  // queued, so later OpenSSL calls don't find them.
  if (!key->pkey || EVP_PKEY_get_id(key->pkey) != EVP_PKEY_ED25519) {
    ERR_clear_error();
    return base::failf("not an Ed25519 private key in PEM form");
  }
  ReleaseSigner s;
  s.key_ = std::move(key);
  return s;
}

std::string ReleaseSigner::sign(std::string_view message) const {
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 takes no separate digest, hence the null digest in the init, and it signs in one
  // EVP_DigestSign call; its signature is 64 bytes, which is the size of sig.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // A loaded Ed25519 key signs any message; failing here is a broken library.
  if (!ok) std::abort();
  return base::base64Encode(std::string_view(reinterpret_cast<const char*>(sig), len)) + "\n";
}

}  // namespace tess::localplatform
