/*
 * Turns a not-found error into a more useful one by appending the names that do exist, with a
 * nearest-match hint, and gathers those names from the compose files or the platform. Each
 * gatherer returns an empty list when its lookup fails, and an empty list leaves the error
 * unchanged, so a failed lookup never hides the original error.
 */
#include "cli/commands/known_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text_format.h"
#include "cli/framework/environment.h"
#include "cli/framework/suggestions.h"
#include "compose/loader.h"
#include "tessclient/client/api_error.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/services.h"
#include "ui/safe_text.h"

namespace tess::cli {

// The line starts with a newline so that it can be appended to an error's text. The hint is
// skipped when the closest match is the typed word itself. With names web and db the list part
// reads "label: web, db".
std::string knownNamesLine(std::string_view label, std::string_view typed, const std::vector<std::string>& names) {
  if (names.empty()) return "";
  std::string line = "\n";
  auto close = suggestionsFor(typed, names);
  if (!close.empty() && close.front() != typed) line += fmt::format("Did you mean {}? ", base::quote(close.front()));
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  return line + ui::safeText(fmt::format("{}: {}", label, joined));
}

base::Error withKnownNames(const base::Error& err, std::string_view label, std::string_view typed,
                           const std::vector<std::string>& names) {
  // A name that is there was refused for another reason: the list would not help.
  if (std::find(names.begin(), names.end(), typed) != names.end()) return err;
  std::string line = knownNamesLine(label, typed, names);
  if (line.empty()) return err;
  // Keeping err as the cause leaves its details, such as an APIError, findable, while the text
  // gains the line.
  return base::Error::withCause(err.text() + line, err);
}

// True only for a 404 the platform explained, unlike the unexplained 404 that explainExecFailure
// reads as an endpoint without sessions.
bool platformNotFound(const base::Error& err) {
  const auto* api = err.find<client::APIError>();
  return api && api->status == 404 && api->explained;
}

std::vector<std::string> composeServiceNames(const Environment& env) {
  compose::Options opts;
  opts.files = env.options.composeFiles;
  opts.environment = compose::processEnvironment();
  opts.profiles = {"*"};
  auto project = compose::load(base::Context::background(), opts);
  return project ? project->serviceNames() : std::vector<std::string>{};
}

std::vector<std::string> deploymentNames(const base::Context& ctx, const client::Client& cl, const std::string& app,
                                         const std::string& org) {
  auto a = client::getApplication(ctx, cl, app, org);
  return a ? a->deploymentNames() : std::vector<std::string>{};
}

std::vector<std::string> managedServiceNames(const base::Context& ctx, const client::Client& cl,
                                             const std::string& org, bool retired) {
  // Retired services come from their own call; live ones come from the services listing under the
  // client's base URL.
  auto services = retired ? client::retiredServices(ctx, cl, org)
                          : client::listServices(ctx, cl, cl.base() + "/cli/services", org);
  std::vector<std::string> names;
  if (services)
    for (const auto& s : *services) names.push_back(s.slug);
  return names;
}

std::vector<std::string> engineNames(const base::Context& ctx, const client::Client& cl) {
  auto engines = client::serviceEngines(ctx, cl);
  std::vector<std::string> names;
  if (engines)
    for (const auto& e : *engines) names.push_back(e.name);
  return names;
}

// The deployment is checked first: when it is not among the application's deployments, those are
// listed. Otherwise the service is taken to be the wrong name, and the compose project's services
// are listed. If the deployments cannot be fetched the list is empty, so the error comes back as
// it was.
base::Error withDeploymentOrServiceNames(const base::Context& ctx, const Environment& env, const client::Client& cl,
                                         const std::string& app, const std::string& deployment,
                                         const std::string& service, const base::Error& explained) {
  auto deployments = deploymentNames(ctx, cl, app, env.options.org);
  if (std::find(deployments.begin(), deployments.end(), deployment) == deployments.end())
    return withKnownNames(explained, fmt::format("deployments of {}", app), deployment, deployments);
  return withKnownNames(explained, "services in the compose project", service, composeServiceNames(env));
}

}  // namespace tess::cli
