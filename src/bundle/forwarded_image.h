// An image of a service sent from this machine beside the bundle: forwarding stages
// it, the upload carries it.
#pragma once

#include <string>

namespace tess::bundle {

struct ForwardedImage {
  std::string service;
  std::string image;          // the reference as the compose document writes it
  std::string contextSHA256;  // digest of the archive
  std::string tarGzPath;      // the archive on disk
  bool held = false;          // the platform already holds it: listed, not sent
};

}  // namespace tess::bundle
