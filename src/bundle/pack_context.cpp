#include "bundle/pack_context.h"

namespace tess::bundle {

base::Result<PackedArchive> packContext(const base::Context&, const std::string&) {
  return base::failf("packing not available yet");
}

}  // namespace tess::bundle
