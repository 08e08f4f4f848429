/*
 * Checks the flags that go with --watch, in a fixed order, and splits --watch-root values.
 * checkWatchFlags runs splitWatchRoot only so that a malformed value is refused early; parsing the
 * roots for real is left to its callers.
 */
#include "cli/follow/watch_flags.h"

#include "base/text_format.h"

namespace tess::cli {

base::Result<void> checkWatchFlags(bool watch, bool detach, bool dryRun, const std::string& deployment,
                                   const std::vector<std::string>& watchRoots) {
  if (!watch && !watchRoots.empty()) return base::failf("--watch-root only means something with --watch");
  if (!watch) return {};
  if (detach) return base::failf("--watch needs the deploy to finish first: drop --detach");
  if (dryRun) return base::failf("--watch needs a real deploy: drop --dry-run");
  if (deployment.empty()) return base::failf("--watch needs a deployment name: pass --deployment <name>");
  for (const auto& v : watchRoots) TESS_TRY_VOID(splitWatchRoot(v));
  return {};
}

base::Result<WatchRoot> splitWatchRoot(const std::string& value) {
  auto eq = value.find('=');
  if (eq != std::string::npos && eq > 0) {
    std::string dir = value.substr(eq + 1);
    // The split is at the first '=', so "api=/a=b" gives the dir "/a=b"; an empty service, a
    // relative dir, or "/" alone is refused.
    if (dir.starts_with("/") && dir != "/") return WatchRoot{value.substr(0, eq), dir};
  }
  return base::failf("--watch-root {}: write it as service=/absolute/dir", base::quote(value));
}

}  // namespace tess::cli
