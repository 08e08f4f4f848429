#include "forward/image_group.h"

#include <algorithm>

#include "forward/looks_forwardable.h"

namespace tess::forward {

std::vector<imageGroup> groupByImage(const std::vector<bundle::ImageService>& pullImages) {
  std::vector<imageGroup> groups;
  for (const auto& p : pullImages) {
    if (!LooksForwardable(p.image)) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const imageGroup& g) { return g.image == p.image; });
    if (it == groups.end()) it = groups.insert(groups.end(), imageGroup{p.image, {}});
    it->services.push_back(p.service);
  }
  return groups;
}

}  // namespace tess::forward
