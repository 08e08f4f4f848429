// A self-signed TLS certificate for the local server, made in memory.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tess::localplatform {

struct CertificatePair {
  std::string certPEM;
  std::string keyPEM;
};

// An ECDSA P-256 certificate valid for a year, naming each host (IP address or DNS
// name) as a subject alternative name. It signs itself, so a client trusts it by
// taking the certificate as its only root.
base::Result<CertificatePair> makeSelfSignedCertificate(const std::vector<std::string>& hosts);

}  // namespace tess::localplatform
