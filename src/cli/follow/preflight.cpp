/*
 * Runs the checks before an upload. It looks the application up, and a missing one is created
 * after an organization is chosen and the creation is confirmed. A platform that answers 404
 * without explanation is taken to have no /cli API, and the checks are skipped with a note. A
 * lookup that succeeds leads to the confirmation of a deployment name the application has never
 * had. Every prompt goes through choose and confirm, and an unanswerable prompt becomes an error
 * with advice through noAnswer. The file also builds the adoption lines for a dry run.
 */
#include "cli/follow/preflight.h"

#include <fmt/format.h>

#include "base/text_format.h"
#include "cli/framework/api_advice.h"
#include "cli/framework/environment.h"
#include "cli/framework/prompt.h"
#include "tessclient/client/api_error.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// Joins the items with ", "; no items give an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace

base::Result<std::optional<client::Application>> preflight(const base::Context& ctx, Environment& env,
                                                           const client::Client& cl, const std::string& app,
                                                           const std::string& deployment) {
  const auto& opts = env.options;
  auto spinner = env.outSpinner(fmt::format("Checking {} on {}", app, opts.endpoint));
  auto found = client::getApplication(ctx, cl, app, opts.org);
  // The spinner is stopped before any outcome prints or prompts, so nothing lands in the spinner's
  // line.
  spinner->stop();
  if (found) {
    TESS_TRY_VOID(confirmNewDeployment(ctx, env, *found, deployment));
    return std::optional<client::Application>(std::move(*found));
  }
  const auto* api = found.error().find<client::APIError>();
  // A path on the endpoint is the likelier reason for the 404: nothing is uploaded.
  if (auto wrong = wrongEndpointPath(env, found.error())) return base::fail(*wrong);
  // An explained 404 means the application is missing and goes on to creation below. Only an
  // unexplained one is read as a platform without the API, and the empty result tells the caller
  // to upload unchecked.
  if (api && api->status == 404 && !api->explained) {
    *env.io.err << fmt::format(
                       "note: {} has no /cli API \u2014 skipping the pre-upload checks (upgrade the platform to be "
                       "asked about new applications and deployments)\n",
                       ui::safeText(opts.endpoint))
                << std::flush;
    return std::optional<client::Application>();
  }
  if (api && api->status == 404) return std::optional<client::Application>(TESS_TRY(createApplication(ctx, env, cl, app)));
  // A conflict that lists organizations fails with the API's message and the choices, for example
  // "... pass --org (one of: acme, labs)".
  if (api && api->status == 409 && !api->organizations.empty())
    return base::failf("{} pass --org (one of: {})", api->error(), joined(api->organizations));
  // Every other lookup error is passed on as it came.
  return base::fail(found.error());
}

// Uses --org when given; otherwise it lists the organizations the user may create in and asks
// which one. An empty list fails before any prompt. Declining the confirmation fails with "nothing
// uploaded", and a prompt that gets no answer fails with advice to pass --org or --yes.
base::Result<client::Application> createApplication(const base::Context& ctx, Environment& env,
                                                    const client::Client& cl, const std::string& app) {
  const auto& opts = env.options;
  auto& out = *env.io.out;
  out << fmt::format("\nNo application {} on {}.\n", base::quote(app), ui::safeText(opts.endpoint)) << std::flush;

  std::string org = opts.org;
  if (org.empty()) {
    auto spinner = env.outSpinner("Looking up your organizations");
    auto eligible = eligibleOrganizations(ctx, cl);
    spinner->stop();
    if (!eligible) return base::fail(eligible.error());
    if (eligible->empty())
      return base::failf("no organization to create {} in: you are not an owner or admin of any", base::quote(app));
    auto chosen = choose(ctx, env, "Which organization should it belong to?", *eligible);
    if (!chosen)
      return base::fail(noAnswer(chosen.error(), fmt::format("create it first, or pass --org and --yes to create {} "
                                                             "automatically",
                                                             base::quote(app))));
    org = *chosen;
  }

  auto yes = confirm(ctx, env, fmt::format("Create application {} in {}?", base::quote(app), base::quote(org)));
  if (!yes)
    return base::fail(noAnswer(
        yes.error(), fmt::format("create {} first, or pass --yes to create it automatically", base::quote(app))));
  if (!*yes) return base::failf("no application {}: nothing uploaded", base::quote(app));

  auto spinner = env.outSpinner(fmt::format("Creating {} in {}", app, org));
  // The application name serves as both the first and second argument here.
  auto created = client::createApplicationWithIsolation(ctx, cl, app, app, org, "");
  if (!created) {
    spinner->stop();
    // A conflict here means another deploy (a second CI job, say) created it since it
    // was looked up: the application the user wanted exists, so go on with it.
    const auto* api = created.error().find<client::APIError>();
    // A 409 that lists organizations is the ambiguity case, not the creation race, so it fails
    // like any other error.
    if (!api || api->status != 409 || !api->organizations.empty()) return base::fail(created.error());
    out << fmt::format("{} was created in {} by another deploy meanwhile \u2014 going on with it\n", app, org)
        << std::flush;
    // The application is fetched again in the chosen organization, so the caller gets the record
    // the platform holds.
    return client::getApplication(ctx, cl, app, org);
  }
  // The spinner ends with the new slug and a link to the application's URL.
  spinner->done(fmt::format("Created {} \u2014 {}", created->slug, env.outLink(created->url, created->url)));
  out << "\n" << std::flush;
  return std::move(*created);
}

base::Result<void> confirmNewDeployment(const base::Context& ctx, Environment& env, const client::Application& app,
                                        const std::string& deployment) {
  // A first deployment needs no question, and neither does a name the application has.
  if (deployment.empty() || app.deployments.empty() || app.hasDeployment(deployment)) return {};
  *env.io.out << fmt::format("\n{} has no deployment called {} yet (it has: {}).\n", base::quote(app.slug),
                             base::quote(deployment), ui::safeText(joined(app.deploymentNames())))
              << std::flush;
  auto yes = confirm(ctx, env, fmt::format("Start a new deployment {}?", base::quote(deployment)));
  if (!yes)
    return base::fail(noAnswer(
        yes.error(),
        fmt::format("pass --deployment {} explicitly, or --yes to accept the detected name", deployment)));
  // Declining stops the deploy before anything is uploaded.
  if (!*yes) return base::failf("deployment {} not confirmed: nothing uploaded", base::quote(deployment));
  return {};
}

// Keeps only the organizations marked canCreate, in the platform's order. The result may be empty,
// and createApplication rejects that case.
base::Result<std::vector<std::string>> eligibleOrganizations(const base::Context& ctx, const client::Client& cl) {
  auto orgs = TESS_TRY(client::organizations(ctx, cl));
  std::vector<std::string> out;
  for (const auto& o : orgs)
    if (o.canCreate) out.push_back(o.slug);
  return out;
}

// Only adoptable replaceable services give lines: an "off" setting explains that adoption is
// possible, and "auto" says the service will be replaced. Any other setting gives no line for
// them. Name collisions are warned about only when adoption is off, since that is the case the
// comment expects to fail with a 409.
std::vector<std::string> adoptionLines(const std::optional<client::AdoptionPreview>& preview) {
  std::vector<std::string> lines;
  if (!preview) return lines;
  const std::string& setting = preview->adoption;
  for (const auto& r : preview->replaceable) {
    if (!r.adoptable) continue;
    if (setting == "off")
      lines.push_back(fmt::format("Adoption:     off \u2014 service {} looks like {}, which the platform could replace. "
                                  "The application owner can turn adoption on in the web console",
                                  base::quote(r.service), r.engine));
    else if (setting == "auto")
      lines.push_back(fmt::format("Adoption:     on \u2014 the platform will replace service {} with a managed {}",
                                  base::quote(r.service), r.engine));
  }
  if (setting == "off")
    for (const auto& c : preview->collisions)
      lines.push_back(fmt::format("Warning:      service {} has the name of a managed binding, and adoption is off. "
                                  "The deploy is likely to fail with a 409 (the service already exists)",
                                  base::quote(c)));
  return lines;
}

}  // namespace tess::cli
