// The certificates the system itself trusts, for a TLS library that does not read
// the system's store: on Windows the ROOT and CA stores of the current user (which
// include the machine's); elsewhere none, as OpenSSL reads the system's files there.
#pragma once

#include <string>
#include <vector>

namespace tess::os {

// Each certificate DER-encoded; the stores are read once, on first use.
const std::vector<std::string>& systemTrustedCertificates();

}  // namespace tess::os
