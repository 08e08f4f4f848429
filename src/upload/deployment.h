// What travels with an upload beside the bundle, and what the platform answers.
#pragma once

#include <cstdint>
#include <string>

#include "bundle/forwarded_image.h"

namespace tess::upload {

using bundle::ForwardedImage;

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
