/*
 * Finds a deployment's live revision and its services, checks a caller's role, and places
 * per-service overlay directories and remembered sync roots. runningService chains these steps:
 * application lookup, owner or admin role, live revision, running status and service membership.
 * It refuses at the first step that fails. Overlay paths and sync-root keys both pass names
 * through segment, so each name yields exactly one path element.
 */
#include "localplatform/deployment_services.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/text_format.h"
#include "localplatform/revisions.h"

namespace tess::localplatform {

namespace fs = std::filesystem;

namespace {

// One path element whatever the name holds: only letters, digits, '-' and '_' pass.
std::string segment(const std::string& name) {
  // No non-empty name can produce "%", because every escape is three characters such as "%25", so
  // empty and non-empty names never collide.
  if (name.empty()) return "%";
  std::string out;
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '_')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Removes the process's temporary overlay root at exit.
struct TempRoot {
  fs::path path;
  ~TempRoot() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

fs::path tempRoot() {
  static std::mutex mu;
  static TempRoot root;
  std::lock_guard lock(mu);
  // The directory is made once, under the mutex; if mkdtemp fails the path stays empty, a later
  // call retries, and overlayDir returns an empty path meanwhile.
  if (root.path.empty()) {
    std::string pattern = (fs::temp_directory_path() / "tessary-local-overlay-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root.path = pattern;
  }
  return root.path;
}

}  // namespace

Json liveRevision(const Json& doc, const std::string& app, const std::string& org, const std::string& deployment,
                  int64_t now) {
  const Json* running = nullptr;
  const Json* newest = nullptr;
  auto revs = doc.find("revisions");
  if (revs == doc.end() || !revs->is_object()) return nullptr;
  // A null current counts as older than anything; ties on createdAt go to the higher sequence.
  auto newer = [](const Json* a, const Json& b) {
    return !a || b.value("createdAt", int64_t{0}) > a->value("createdAt", int64_t{0}) ||
           (b.value("createdAt", int64_t{0}) == a->value("createdAt", int64_t{0}) &&
            b.value("sequence", int64_t{0}) > a->value("sequence", int64_t{0}));
  };
  for (auto& rev : *revs) {
    if (rev.value("app", "") != app || rev.value("org", "") != org) continue;
    // An empty deployment name matches every deployment of the app.
    if (!deployment.empty() && rev.value("deployment", "") != deployment) continue;
    if (newer(newest, rev)) newest = &rev;
    if (statusAt(rev["timeline"], now) == "running" && newer(running, rev)) running = &rev;
  }
  // A running revision is preferred over a newer one that is not running; with none running, the
  // newest is returned whatever its status.
  if (running) return *running;
  if (newest) return *newest;
  return nullptr;
}

std::vector<std::string> servicesOf(const Json& rev) {
  if (auto it = rev.find("services"); it != rev.end() && it->is_array()) return it->get<std::vector<std::string>>();
  // Revisions stored before services were recorded: what their timeline names.
  std::vector<std::string> out;
  auto add = [&out](const std::string& name) {
    // Names are collected once each, in first-seen order; empty names are skipped.
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  for (auto& e : rev.value("timeline", Json::array())) {
    const Json& f = e["frame"];
    if (f.contains("service") && f["service"].is_string()) add(f["service"].get<std::string>());
    if (f.contains("endpoints"))
      for (auto& ep : f["endpoints"]) add(ep.value("service", ""));
  }
  return out;
}

std::string roleIn(const Json& doc, const std::string& username, const std::string& org) {
  // The first matching membership wins; having none gives "", which runningService reports as "not
  // a member".
  for (auto& m : doc.value("memberships", Json::array()))
    if (m.value("username", "") == username && m.value("organization", "") == org) return m.value("role", "");
  return "";
}

fs::path overlayDir(const State& s, const std::string& org, const std::string& app, const std::string& deployment,
                    const std::string& service) {
  // Without a data directory, overlays go under the temporary root removed at exit; otherwise they
  // stay under dataDir/overlays.
  fs::path root = s.dataDir().empty() ? tempRoot() : fs::path(s.dataDir()) / "overlays";
  // An empty path is returned rather than a relative one that would resolve against the working
  // directory.
  if (root.empty()) return {};
  return root / segment(org) / segment(app) / segment(deployment) / segment(service);
}

namespace {

std::string syncRootKey(const std::string& org, const std::string& app, const std::string& deployment,
                        const std::string& service) {
  // Uses the same segments as overlayDir, joined with '/', so the key matches the overlay's path
  // below its root.
  return segment(org) + "/" + segment(app) + "/" + segment(deployment) + "/" + segment(service);
}

}  // namespace

fs::path lastSyncRoot(const Json& doc, const std::string& org, const std::string& app, const std::string& deployment,
                      const std::string& service) {
  auto roots = doc.find("syncRoots");
  if (roots == doc.end() || !roots->is_object()) return {};
  auto it = roots->find(syncRootKey(org, app, deployment, service));
  // A missing entry or a non-string value gives an empty path.
  return it != roots->end() && it->is_string() ? fs::path(it->get<std::string>()) : fs::path();
}

void rememberSyncRoot(Json& doc, const std::string& org, const std::string& app, const std::string& deployment,
                      const std::string& service, const fs::path& root) {
  if (!doc["syncRoots"].is_object()) doc["syncRoots"] = Json::object();
  // generic_string stores '/' separators whatever the platform.
  doc["syncRoots"][syncRootKey(org, app, deployment, service)] = root.generic_string();
}

std::expected<RunningService, Refusal> runningService(State& s, const Request& req, const std::string& org,
                                                      std::string_view whoNeeds) {
  // Only routes whose path names app, deployment and service can use this.
  const std::string& appSlug = req.params.at("app");
  const std::string& deployment = req.params.at("deployment");
  const std::string& service = req.params.at("service");
  auto refuse = [](int status, std::string message) {
    return std::unexpected(Refusal{status, Json{{"error", std::move(message)}}});
  };
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, appSlug, org); });
  if (!app) return std::unexpected(app.error());
  std::string appOrg = app->value("organization", "");
  std::string role = s.read([&](const Json& doc) { return roleIn(doc, req.username, appOrg); });
  // whoNeeds fills the gap before "an owner or an admin"; an empty role reads as "not a member".
  if (role != "owner" && role != "admin")
    return refuse(403, fmt::format("you are {} of {}, and {} an owner or an admin",
                                   role.empty() ? "not a member" : "a " + role, base::quote(appOrg), whoNeeds));
  // now is taken once, so choosing the revision and checking its status agree on one instant.
  int64_t now = wallMs();
  Json rev = s.read([&](const Json& doc) { return liveRevision(doc, appSlug, appOrg, deployment, now); });
  if (rev.is_null())
    return refuse(404, fmt::format("application {} has no deployment {}", base::quote(appSlug), base::quote(deployment)));
  std::string status = statusAt(rev["timeline"], now);
  if (status != "running")
    return refuse(409, fmt::format("deployment {} is not running (revision #{} is {})", base::quote(deployment),
                                   rev.value("sequence", int64_t{0}), status));
  auto services = servicesOf(rev);
  if (std::find(services.begin(), services.end(), service) == services.end())
    return refuse(404, fmt::format("deployment {} has no service {}", base::quote(deployment), base::quote(service)));
  // The revision returned is the copy liveRevision made during the read.
  return RunningService{appOrg, std::move(rev)};
}

}  // namespace tess::localplatform
