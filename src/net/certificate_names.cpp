#include "net/certificate_names.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

namespace tess::net {

std::string certificateNames(X509* cert) {
  if (!cert) return "";
  std::string out;
  auto add = [&out](const std::string& name) { out += (out.empty() ? "" : ", ") + name; };
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(sans, i);
    if (n->type == GEN_DNS) {
      const auto* s = n->d.dNSName;
      add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)));
    } else if (n->type == GEN_IPADD) {
      const auto* s = n->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = {};
      int len = ASN1_STRING_length(s);
      if ((len == 4 || len == 16) && inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text))
        add(text);
    }
  }
  if (sans) GENERAL_NAMES_free(sans);
  if (out.empty())
    if (X509_NAME* subject = X509_get_subject_name(cert)) {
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
