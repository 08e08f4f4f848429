/*
 * Computes SHA-256 digests through an OpenSSL EVP digest context kept behind a
 * pointer-to-implementation, so the header needs no OpenSSL types. The constructor allocates and
 * initialises the context, update feeds bytes into it, and hexDigest finalises it and renders the
 * digest as lower-case hex. sha256Hex runs that sequence over one buffer.
 */
#include "archive/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace tess::archive {

struct Sha256::Impl {
  EVP_MD_CTX* md = nullptr;
  ~Impl() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->md = EVP_MD_CTX_new();
  // Only allocation can fail here, and there is nothing sensible to go on with.
  if (!impl_->md || EVP_DigestInit_ex(impl_->md, EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() = default;
// Moving transfers the unique_ptr, so only one object ever frees the context.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view data) {
  // Empty input is skipped and leaves the digest unchanged.
  if (!data.empty()) EVP_DigestUpdate(impl_->md, data.data(), data.size());
}

std::string Sha256::hexDigest() {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->md, sum, &n);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (unsigned i = 0; i < n; i++) {
    // Each byte becomes two digits, high nibble first: 0xa5 gives 'a' then '5'.
    hex.push_back(digits[sum[i] >> 4]);
    hex.push_back(digits[sum[i] & 15]);
  }
  return hex;
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hexDigest();
}

}  // namespace tess::archive
