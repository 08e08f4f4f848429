#include "selfupdate/signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "base/base64.h"
#include "base/trim_space.h"

namespace tess::selfupdate {

namespace {

constexpr size_t kEd25519SignatureBytes = 64;

struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct FreeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The strict form of what the signer writes: base64 of exactly 64 bytes, and
// nothing else but surrounding white space.
bool wellFormed(std::string_view text) {
  if (text.size() != 88 || !text.ends_with("==")) return false;
  for (char c : text.substr(0, 86))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/') return false;
  return true;
}

}  // namespace

base::Result<void> verifySignature(std::string_view message, std::string_view signatureBase64,
                                   std::string_view publicKeyPEM) {
  std::string_view text = base::trimSpace(signatureBase64);
  if (!wellFormed(text)) return base::failf("the signature is not one line of base64 holding 64 bytes");
  std::string sig = base::base64Decode(text);
  if (sig.size() != kEd25519SignatureBytes) return base::failf("the signature does not hold 64 bytes");

  std::unique_ptr<BIO, FreeBio> bio(BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())));
  std::unique_ptr<EVP_PKEY, FreeKey> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    ERR_clear_error();
    return base::failf("the release key built into tess is not an Ed25519 public key");
  }

  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named, and it is verified in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return base::failf("cannot verify signatures here");
  int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) {
    // Left in the thread's queue, the reason would be reported by the next TLS call.
    ERR_clear_error();
    return base::failf("the signature does not match");
  }
  return {};
}

}  // namespace tess::selfupdate
