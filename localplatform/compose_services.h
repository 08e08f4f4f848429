// What the platform reads of an uploaded compose document: its services, whether
// each is built or runs an image, and the container ports it publishes.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tess::localplatform {

struct ComposeService {
  std::string name;
  std::string image;
  bool built = false;
  std::vector<int> ports;  // container ports, in document order
};

// Services in the document's order. Fails when the text is not YAML or has no
// services mapping.
base::Result<std::vector<ComposeService>> composeServices(const std::string& yaml);

}  // namespace tess::localplatform
