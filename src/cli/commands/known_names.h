// The next step after a name the platform did not find: the names tess can learn
// itself (the compose project's services, an application's deployments, the
// organizations' managed services, the engine catalogue), offered on a line under the
// refusal. Each lookup is best effort: when it fails, the refusal stands alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::cli {

class Environment;

// "\n<label>: a, b, c", with "Did you mean "x"?" first when one is close to typed;
// "" for no names.
std::string knownNamesLine(std::string_view label, std::string_view typed, const std::vector<std::string>& names);

// err with that line added, keeping err as the cause; err alone for no names, or
// when typed is one of them.
base::Error withKnownNames(const base::Error& err, std::string_view label, std::string_view typed,
                           const std::vector<std::string>& names);

// Whether err is the platform's own "not found" (a 404 it explained).
bool platformNotFound(const base::Error& err);

// The services of the compose project in effect, every profile's; none when it
// cannot be loaded.
std::vector<std::string> composeServiceNames(const Environment& env);
// The deployments the platform lists for an application; none on failure.
std::vector<std::string> deploymentNames(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                         const std::string& org);
// The managed services (retired ones with retired) in the organizations in reach.
std::vector<std::string> managedServiceNames(const base::Context& ctx, const client::Client& cl,
                                             const std::string& org, bool retired = false);
// The engine catalogue's names (kind:version).
std::vector<std::string> engineNames(const base::Context& ctx, const client::Client& cl);

// For a command that names a deployment and one of its services: explained with the
// application's deployments when the platform lacks the deployment, else with the
// compose project's services.
base::Error withDeploymentOrServiceNames(const base::Context& ctx, const Environment& env, const client::Client& cl,
                                         const std::string& app, const std::string& deployment,
                                         const std::string& service, const base::Error& explained);

}  // namespace tess::cli
