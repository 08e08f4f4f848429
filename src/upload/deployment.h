// What travels with an upload beside the bundle, and what the platform answers.
#pragma once

#include <cstdint>
#include <string>

namespace tess::upload {

// One image of a service that is forwarded from this machine with the upload.
struct ForwardedImage {
  std::string service;
  std::string image;          // the reference as the compose document writes it
  std::string contextSHA256;  // digest of the archive
  std::string tarGzPath;      // the archive on disk
  bool held = false;          // the platform already holds it: listed, not sent
};

// The revision an accepted upload created. Not the deployment record of the API
// client: this one is the upload's own answer.
struct Deployment {
  std::string id;
  int64_t sequence = 0;
  std::string status;
  std::string digest;
  std::string url;
  std::string warning;  // a remark the platform wants shown; empty when none
};

}  // namespace tess::upload
