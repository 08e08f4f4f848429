// The services that share one forwardable service image, asked about together.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle.h"

namespace tess::forward {

struct ImageGroup {
  std::string image;
  std::vector<std::string> services;
  bool operator==(const ImageGroup&) const = default;
};

// Forwardable pull images grouped by exact reference; groups in order of first
// appearance, services in the order given.
std::vector<ImageGroup> groupByImage(const std::vector<bundle::ImageService>& pullImages);

}  // namespace tess::forward
