// Applications as the platform keeps them, under "applications" in the state: one
// object per application with its slug, name, organization, isolation level,
// adoption setting, access gate, and the access gates of its deployments. Its
// deployments themselves are the revisions made for it (see revisions.h).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "localplatform/request.h"
#include "localplatform/state.h"

namespace tess::localplatform {

// An answer the platform gives instead of the application: a status and its body.
struct Refusal {
  int status;
  Json body;
};

// The organization slugs the user belongs to, in the state's order.
std::vector<std::string> organizationsOf(const Json& doc, const std::string& username);

// The applications of the user's organizations, ordered by organization and slug:
// pointers into the document, which must outlive them.
std::vector<const Json*> visibleApplications(const Json& doc, const std::string& username);

// The application a user means by a slug and an optional organization: 404 (with
// the platform's message) when none, 409 naming the organizations when the slug is
// in more than one of the user's organizations and none was given.
std::expected<Json, Refusal> lookupApplication(const Json& doc, const std::string& username,
                                               const std::string& slug, const std::string& org);

// Where the client reached this server, for the page URLs answers carry.
std::string baseURLOf(const Request& req);

// The application as the API answers it, with each deployment's newest revision.
Json applicationRecord(const Json& doc, const Json& app, const std::string& baseURL, int64_t now);

// The deployment name a revision is filed under: an upload without one goes to the
// application's default deployment.
std::string deploymentNameOrDefault(const std::string& name);

}  // namespace tess::localplatform
