#include "forward/looks_forwardable.h"

namespace tess::forward {

bool looksForwardable(std::string_view ref) {
  ref = ref.substr(0, ref.find('@'));
  auto slash = ref.find('/');
  if (slash == std::string_view::npos) return false;
  auto domain = ref.substr(0, slash);
  if (domain == "docker.io" || domain == "index.docker.io" || domain == "registry-1.docker.io") return false;
  // Without a dot, a port or "localhost" the first part is a Docker Hub namespace.
  return domain == "localhost" || domain.find_first_of(".:") != std::string_view::npos;
}

}  // namespace tess::forward
