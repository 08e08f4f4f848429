/*
 * Extracts the secret a caller presents, either from a Bearer Authorization header or from the
 * pages' cookie, and compares it with the held secret through digests so the time taken reveals
 * little.
 */
#include "localplatform/caller_secret.h"

#include <openssl/crypto.h>

#include "base/ascii_case.h"
#include "localplatform/state.h"

namespace tess::localplatform {

std::string bearerOf(const Request& req) {
  auto h = req.header("Authorization");
  // Example: "BEARER abc" lowercases its first seven characters to "bearer " and passes, while
  // "Basic x" or any header shorter than seven characters gives "", as does a token of only spaces
  // once trimmed.
  if (!h || h->size() < 7 || base::lower(h->substr(0, 7)) != "bearer ") return "";
  std::string t = h->substr(7);
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::optional<std::string> pageCookie(const Request& req) {
  auto h = req.header("Cookie");
  if (!h) return std::nullopt;
  std::string_view rest = *h;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view pair = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' check stops a longer cookie name that merely starts with kPageCookie from matching;
    // the first matching pair wins, and its value keeps any trailing spaces.
    if (pair.starts_with(kPageCookie) && pair.size() > kPageCookie.size() && pair[kPageCookie.size()] == '=')
      return std::string(pair.substr(kPageCookie.size() + 1));
  }
  return std::nullopt;
}

bool sameSecret(const std::string& presented, const std::string& held) {
  // Digests have one length, so the comparison never stops at a length difference.
  std::string a = sha256Hex(presented), b = sha256Hex(held);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tess::localplatform
