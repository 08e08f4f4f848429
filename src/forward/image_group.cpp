/*
 * Groups candidate references with the services that run them and drops non-candidates. Groups
 * keep first-appearance order, services keep input order, and each entry is matched by a linear
 * search.
 */
#include "forward/image_group.h"

#include <algorithm>

#include "forward/looks_forwardable.h"

namespace tess::forward {

std::vector<ImageGroup> groupByImage(const std::vector<bundle::ImageService>& pullImages) {
  std::vector<ImageGroup> groups;
  for (const auto& p : pullImages) {
    if (!looksForwardable(p.image)) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const ImageGroup& g) { return g.image == p.image; });
    if (it == groups.end()) it = groups.insert(groups.end(), ImageGroup{p.image, {}});
    it->services.push_back(p.service);
  }
  return groups;
}

}  // namespace tess::forward
