/*
 * Views each entry of environ in place, without copying, up to its null pointer.
 */
#include "os/environment.h"

#include <unistd.h>  // environ

namespace tess::os {

std::vector<std::string_view> environmentEntries() {
  std::vector<std::string_view> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

char pathListSeparator() { return ':'; }

}  // namespace tess::os
