/*
 * Collects the names a server certificate holds: DNS and IP subject alternative names in order, or
 * the subject common name only when no alternative name yields text. It then words a host-mismatch
 * message from that list.
 */
#include "net/certificate_names.h"

#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <algorithm>

#include "os/ip_address.h"

namespace tess::net {

std::string certificateNames(X509* cert) {
  if (!cert) return "";
  std::string out;
  auto add = [&out](const std::string& name) { out += (out.empty() ? "" : ", ") + name; };
  // Returns a decoded copy that must be freed, hence GENERAL_NAMES_free below; null when the
  // extension is absent.
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) {
      const auto* s = n->d.dNSName;
      add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)));
    } else if (n->type == GEN_IPADD) {
      const auto* s = n->d.iPAddress;
      // A negative length is clamped to 0 before the size_t conversion, and an address the
      // formatter returns empty is left out.
      auto len = static_cast<size_t>(std::max(0, ASN1_STRING_length(s)));
      if (auto text = os::formatIPAddress({ASN1_STRING_get0_data(s), len}); !text.empty()) add(text);
    }
  }
  if (sans) GENERAL_NAMES_free(sans);
  if (out.empty())
    if (X509_NAME* subject = X509_get_subject_name(cert)) {
      // The common name is read into a fixed 256-byte buffer.
      char cn[256] = {};
      if (X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn) > 0) out = cn;
    }
  return out;
}

std::string hostMismatchReason(const std::string& names, const std::string& host) {
  if (names.empty()) return fmt::format("the certificate does not name {}", host);
  return fmt::format("the certificate is for {}, not {}", names, host);
}

}  // namespace tess::net
