/*
 * Finds the first flaw that keeps a bearer token out of an HTTP header and turns it into a refusal
 * message that names where the token came from.
 */
#include "tessclient/config/token_text.h"

#include <fmt/format.h>

namespace tess::client::config {

// Line breaks are looked for over the whole token first, so "a\r\nb" reports a line break rather
// than the control character \r.
std::string_view tokenFlaw(std::string_view token) {
  if (token.empty()) return "is empty";
  for (unsigned char c : token)
    if (c == '\r' || c == '\n') return "holds a line break";
  for (unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    if (c == ' ') return "holds a space";
    // Bearer tokens are printable ASCII; anything else is a paste gone wrong.
    if (c >= 0x80) return "holds a character outside printable ASCII";
  }
  return "";
}

base::Result<void> checkToken(std::string_view token, std::string_view source, std::string_view advice) {
  std::string_view flaw = tokenFlaw(token);
  if (flaw.empty()) return {};
  if (advice.empty()) return base::failf("refusing the API token from {}: it {}", source, flaw);
  return base::failf("refusing the API token from {}: it {} \u2014 {}", source, flaw, advice);
}

}  // namespace tess::client::config
