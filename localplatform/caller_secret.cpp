#include "localplatform/caller_secret.h"

#include <openssl/crypto.h>

#include "base/ascii_case.h"
#include "localplatform/state.h"

namespace tess::localplatform {

std::string bearerOf(const Request& req) {
  auto h = req.header("Authorization");
  if (!h || h->size() < 7 || base::lower(h->substr(0, 7)) != "bearer ") return "";
  std::string t = h->substr(7);
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

bool sameSecret(const std::string& presented, const std::string& held) {
  // Digests have one length, so the comparison never stops at a length difference.
  std::string a = sha256Hex(presented), b = sha256Hex(held);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tess::localplatform
