/*
 * Holds the few methods of the bundle records: the wording of a dropped key, the check that a
 * profile and named services are not combined, a project-relative display path, and the byte total
 * that upload progress counts.
 */
#include "bundle/bundle.h"

#include <filesystem>

#include "base/text_format.h"
#include "os/path_text.h"

namespace tess::bundle {

std::string Dropped::string() const {
  std::string s = service.empty() ? fmt::format("top-level key {}", base::quote(key))
                                  : fmt::format("service {}: key {}", base::quote(service), base::quote(key));
  // An empty reason adds nothing, so the text ends at the key.
  if (!reason.empty()) s += ": " + reason;
  return s;
}

base::Result<void> Selection::validate() const {
  if (!profile.empty() && !services.empty())
    return base::failf(
        "--profile and --service cannot be used together: use --profile to pick a group the compose "
        "file defines, or --service to name services one by one");
  return {};
}

std::string displayPath(const std::string& projectDir, const std::string& dir) {
  auto rel = os::pathOf(dir).lexically_relative(os::pathOf(projectDir));
  // lexically_relative gives an empty path when no relative form exists, for example when the
  // roots differ, and then the absolute dir is shown.
  return rel.empty() ? dir : rel.generic_string();
}

int64_t Bundle::size() const {
  int64_t n = static_cast<int64_t>(composeYAML.size());
  for (const auto& c : contexts) {
    n += static_cast<int64_t>(c.tarGz.size());
    for (const auto& a : c.additionalContexts) n += static_cast<int64_t>(a.tarGz.size());
    // Build secrets sit inside each context and are summed here; mount secrets are kept on the
    // bundle and added after the loop.
    for (const auto& s : c.secrets) n += static_cast<int64_t>(s.value.size());
  }
  for (const auto& s : mountSecrets) n += static_cast<int64_t>(s.value.size());
  return n;
}

}  // namespace tess::bundle
