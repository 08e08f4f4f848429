// The checks before an upload: the application exists (or is created on the spot,
// in an organization the user may create applications in), and a deployment name the
// application has never had is confirmed, since names are often guessed from the
// branch. A platform without the /cli API is tolerated with a note.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/applications.h"
#include "tessclient/client/client.h"

namespace tess::cli {

class Environment;

// The application record, or none when the platform has no pre-upload API.
base::Result<std::optional<client::Application>> preflight(const base::Context& ctx, Environment& env,
                                                           const client::Client& cl, const std::string& app,
                                                           const std::string& deployment);
base::Result<client::Application> createApplication(const base::Context& ctx, Environment& env,
                                                    const client::Client& cl, const std::string& app);
base::Result<void> confirmNewDeployment(const base::Context& ctx, Environment& env, const client::Application& app,
                                        const std::string& deployment);
// Slugs of the organizations the user may create applications in, in the platform's order.
base::Result<std::vector<std::string>> eligibleOrganizations(const base::Context& ctx, const client::Client& cl);
// What a dry run says about adoption; no lines without a preview.
std::vector<std::string> adoptionLines(const std::optional<client::AdoptionPreview>& preview);

}  // namespace tess::cli
