// What logs and exec need to know of a deployment: which revision of an application
// is the live one, and which services it has.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "localplatform/applications.h"
#include "localplatform/request.h"
#include "localplatform/state.h"

namespace tess::localplatform {

// The newest revision of the application (in the organization) that is running at
// `now`, else its newest revision at all; null when it has none. With a deployment
// name only that deployment's revisions count.
Json liveRevision(const Json& doc, const std::string& app, const std::string& org, const std::string& deployment,
                  int64_t now);

// The services of the revision's compose document (with those a partial revision
// kept running from the one before it).
std::vector<std::string> servicesOf(const Json& rev);

// The role of the user in the organization; empty when not a member.
std::string roleIn(const Json& doc, const std::string& username, const std::string& org);

// The directory synced files of a deployment's service land in. Under the data
// directory when there is one, else under a temporary directory of this process
// that is removed at exit. Names are encoded so none can leave the directory.
std::filesystem::path overlayDir(const State& s, const std::string& org, const std::string& app,
                                 const std::string& deployment, const std::string& service);

// The overlay stands for the container's whole file system: a sync's root is a
// directory in it. Where the service's last sync went, relative to the overlay
// ("" before any), kept under "syncRoots" in the state; exec starts there.
std::filesystem::path lastSyncRoot(const Json& doc, const std::string& org, const std::string& app,
                                   const std::string& deployment, const std::string& service);
void rememberSyncRoot(Json& doc, const std::string& org, const std::string& app, const std::string& deployment,
                      const std::string& service, const std::filesystem::path& root);

// A service of a running deployment that the caller may open sessions on: the
// application's organization and the live revision. The route's parameters name
// the application, deployment and service; `org` narrows the application.
struct RunningService {
  std::string org;
  Json revision;
};
// Refuses non-owners with 403 ("..., and `whoNeeds` an owner or an admin"), an
// unknown deployment or service with 404, a deployment that is not running with 409.
std::expected<RunningService, Refusal> runningService(State& s, const Request& req, const std::string& org,
                                                      std::string_view whoNeeds);

}  // namespace tess::localplatform
