/*
 * An empty list of trusted certificates, built once and shared by every caller.
 */
#include "os/trusted_roots.h"

namespace tess::os {

const std::vector<std::string>& systemTrustedCertificates() {
  static const std::vector<std::string> none;
  return none;
}

}  // namespace tess::os
