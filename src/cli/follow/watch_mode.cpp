/*
 * Plans and runs deploy --watch. watchTargets pairs each build context with its container
 * directory, taken from a flag or from the Dockerfile, and notes the services it cannot place.
 * plannedWatchTargets prints those notes and refuses an empty plan, and runWatch prints the plan
 * and then hands watch::run the targets together with a sync callback bound to the app, the
 * deployment and the org.
 */
#include "cli/follow/watch_mode.h"

#include <fmt/format.h>

#include <map>

#include "base/text_format.h"
#include "cli/follow/watch_flags.h"
#include "tessclient/client/sync.h"
#include "watch/dockerfile_root.h"
#include "watch/run.h"

namespace tess::cli {

WatchTargets watchTargets(const std::vector<bundle::Context>& contexts, const std::vector<std::string>& watchRoots) {
  std::map<std::string, std::string> roots;
  for (const auto& v : watchRoots)
    if (auto r = splitWatchRoot(v)) roots[r->service] = r->dir;
  WatchTargets out;
  for (const auto& c : contexts) {
    // A context that names no Dockerfile uses "Dockerfile"; a relative path is joined to the
    // context directory, and an absolute one is used as it is.
    const std::string dockerfile = c.dockerfile.empty() ? "Dockerfile" : c.dockerfile;
    std::optional<std::string> root;
    if (auto it = roots.find(c.service); it != roots.end())
      root = it->second;
    else
      root = watch::rootFromDockerfile(dockerfile.starts_with("/") ? dockerfile : c.contextDir + "/" + dockerfile,
                                       c.contextDir);
    if (root)
      out.targets.push_back({c.service, c.contextDir, *root, dockerfile,
                             c.tarGz.size() > 0 ? std::optional(c.tarGz) : std::nullopt});
    else
      out.notes.push_back(fmt::format(
          "{}: the Dockerfile does not show where it copies the context to. Pass --watch-root {}=/path", c.service,
          c.service));
  }
  return out;
}

base::Result<std::vector<watch::Target>> plannedWatchTargets(std::ostream& out, const bundle::Bundle& b,
                                                             const std::vector<std::string>& watchRoots) {
  auto [targets, notes] = watchTargets(b.contexts, watchRoots);
  for (const auto& n : notes) out << fmt::format("Not watching {}\n", n);
  out << std::flush;
  if (targets.empty())
    return base::failf(
        "nothing to watch: no service has a build context with a known container directory\n"
        "Nothing was deployed. Pass --watch-root service=/path for the services above, or deploy without --watch");
  return targets;
}

base::Result<void> runWatch(const base::Context& ctx, std::ostream& out, const client::Client& cl,
                            const std::string& app, const std::string& deployment, const std::string& org,
                            const std::vector<watch::Target>& targets) {
  // Only the exact deployment name "production" adds this notice; the general warning below is
  // printed for every deployment.
  if (deployment == "production")
    out << fmt::format(
        "\nNotice: {} is the production deployment. Synced files change live code and vanish at the next deploy.\n",
        base::quote("production"));
  out << "\nWatching for changes. Ctrl-C stops. Synced files vanish at the next deploy.\n";
  for (const auto& t : targets) out << fmt::format("  {:<16} {} -> {}\n", t.service, t.dir, t.root);
  out << std::flush;
  // The lambda captures cl, app, deployment and org by reference, so it must not be kept past this
  // call.
  auto sync = [&](const base::Context& c, const std::string& service, const std::string& root, std::string tar,
                  const std::vector<std::string>& deletes) {
    return client::syncService(c, cl, app, deployment, service, root, org, std::move(tar), deletes);
  };
  auto res = watch::run(ctx, targets, sync, out);
  // The closing line is printed whether watch::run succeeded or failed, and its result is passed
  // back unchanged.
  out << "\nStopped watching. Files synced from here vanish at the next deploy.\n" << std::flush;
  return res;
}

}  // namespace tess::cli
