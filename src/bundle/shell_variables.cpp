/*
 * Formats one plan line per service that took variables from the shell. Environment names and
 * marked build args are sorted together by byte, and a service with neither gets no line.
 */
#include "bundle/shell_variables.h"

#include <algorithm>

#include <fmt/ranges.h>

namespace tess::bundle {

std::vector<std::string> shellVariablesPlanLines(const std::vector<ShellVariables>& taken) {
  std::vector<std::string> out;
  for (const auto& t : taken) {
    std::vector<std::string> names = t.environment;
    for (const auto& a : t.buildArgs) names.push_back(a + " (build arg)");
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    out.push_back(fmt::format("Environment from this shell: {}: {}", t.service, fmt::join(names, ", ")));
  }
  return out;
}

}  // namespace tess::bundle
