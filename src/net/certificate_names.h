// What a server's certificate names, for the message when it does not name the host
// that was dialled.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace tess::net {

// Its DNS and IP subject alternative names, else its common name, joined by ", ".
std::string certificateNames(X509* cert);

// "the certificate is for wronghost.example, not 127.0.0.1"; names empty: "the
// certificate does not name 127.0.0.1".
std::string hostMismatchReason(const std::string& names, const std::string& host);

}  // namespace tess::net
