#include "cli/follow/protection_sync.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text_format.h"
#include "cli/framework/environment.h"
#include "tessclient/client/protection.h"
#include "ui/safe_text.h"

namespace tess::cli {

base::Result<void> syncProtection(const base::Context& ctx, Environment& env, const client::Client& cl,
                                  const std::optional<client::Application>& app, const std::string& deployment,
                                  const std::optional<config::ProtectionConfig>& declared) {
  if (!declared || declared->mode.empty() || !app) return {};
  if (deployment.empty())
    return base::failf(
        "protection: needs a deployment name \u2014 pass --deployment, set `deployment:` in .tess.yml, or run on a "
        "branch");
  static const char* const modes[] = {"none", "basic_auth", "token", "tessary_auth", "inherit"};
  const std::string& mode = declared->mode;
  if (std::find(std::begin(modes), std::end(modes), mode) == std::end(modes))
    return base::failf("protection.mode {} in .tess.yml is not one of: none, basic_auth, token, tessary_auth, inherit",
                       base::quote(mode));

  auto& out = *env.io.out;
  // The gate in effect is the deployment's own, not the application's default, so
  // only a gate the platform reports for this deployment can prove nothing needs
  // sending; otherwise the update goes out (it is idempotent). basic_auth credentials
  // cannot be compared, and inherit is a request rather than a state, so both are
  // always sent.
  const client::Protection* current = nullptr;
  for (const auto& d : app->deployments)
    if (d.name == deployment && d.protection) current = &*d.protection;
  if (mode != "basic_auth" && mode != "inherit" && current && mode == current->mode) {
    out << fmt::format("Access gate for {}: {} (unchanged)\n", deployment, mode) << std::flush;
    return {};
  }
  auto updated = client::updateDeploymentProtection(ctx, cl, app->slug, deployment, env.options.org, mode,
                                                    declared->username, declared->password);
  if (!updated) return base::fail(base::wrap(updated.error(), "protection"));
  if (mode == "inherit")
    out << fmt::format("Access gate for {}: reverted to application default ({})\n", deployment,
                       ui::safeText(updated->protection.mode));
  else
    out << fmt::format("Access gate for {}: {} (updated)\n", deployment, ui::safeText(updated->protection.mode));
  if (!updated->accessGateToken.empty())
    out << "New access-gate token (shown once \u2014 this will not be shown again):\n"
        << "  " << ui::safeText(updated->accessGateToken) << "\n";
  out << std::flush;
  return {};
}

}  // namespace tess::cli
