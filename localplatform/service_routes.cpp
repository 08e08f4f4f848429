// Managed services: an engine catalogue, databases and buckets per organization
// with their states and bindings, branch copies per deployment, retirement with a
// grace period and restore, and the organization's credit gating creation.
// Everything lives under "managedServices" in the state: the services (live and
// retired, oldest first) and the settings tests steer.
//
// Admin routes for tests: PUT /_admin/services/settings (provisionMs, graceHours,
// ignoreRetiredQuery: answer ?retired=true as an older platform that ignores it),
// PATCH /_admin/services/{org}/{slug} (failureReason, restorableUntil, usageBytes of
// the newest record of that name).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/rfc3339.h"
#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/credit.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// One row of the fixed engine catalogue. kind and version joined by a colon form the engine name
// that clients send and that services store, e.g. "mysql:8.0". deprecated makes creation add a
// warning, and isDefault marks the engine used when a create request names none.
struct CatalogueEntry {
  const char* kind;
  const char* version;
  const char* status;
  bool deprecated;
  bool isDefault;
};

// Order matters: listEngines reports rows in this order, and defaultEngine returns the first row
// flagged default. Only postgres 17 is flagged. The "bucket:s3" row is the one isBucket recognises
// by its prefix.
const CatalogueEntry kCatalogue[] = {
    {"postgres", "17", "current", false, true},  {"postgres", "16", "supported", false, false},
    {"postgres", "12", "end_of_life", true, false}, {"mysql", "8.0", "current", false, false},
    {"redis", "7", "current", false, false},     {"bucket", "s3", "current", false, false},
};

// Joins kind and version, e.g. {"postgres", "16"} gives "postgres:16". This is the only spelling
// findEngine accepts, so "postgres" alone or "postgres:16.0" is not found.
std::string engineName(const CatalogueEntry& e) { return std::string(e.kind) + ":" + e.version; }

// Linear scan with an exact string comparison; returns null when nothing matches, which
// createService turns into a 400.
const CatalogueEntry* findEngine(const std::string& name) {
  for (auto& e : kCatalogue)
    if (engineName(e) == name) return &e;
  return nullptr;
}

// Falls back to the first row if no row is flagged; with the table above it returns postgres:17.
const CatalogueEntry& defaultEngine() {
  for (auto& e : kCatalogue)
    if (e.isDefault) return e;
  return kCatalogue[0];
}

// Buckets are told apart from databases only by the stored engine name's "bucket:" prefix.
bool isBucket(const std::string& engine) { return engine.starts_with("bucket:"); }

// An answer decided under the state lock.
struct Answer {
  // The HTTP status that decide sends, with body as the JSON answer.
  int status = 200;
  Json body;
};

// Builds the usual error shape {"error": message} with the given status.
Answer refuse(int status, std::string message) { return {status, Json{{"error", std::move(message)}}}; }

// Makes sure the state holds "managedServices" as an object with a "services" array and a
// "settings" object, creating whatever is missing. This is why it and settingsOf take a non-const
// document. It returns a reference into the document, so a push_back through it changes the state
// that decide saves.
Json& area(Json& doc) {
  Json& a = doc["managedServices"];
  if (!a.is_object()) a = Json::object();
  for (const char* k : {"services", "settings"})
    if (!a.contains(k)) a[k] = std::string_view(k) == "services" ? Json::array() : Json::object();
  return a;
}

// Settings absent from the object fall back to defaults: provisionMs 0 means a new service is
// available at once, and graceHours 7 * 24 = 168 gives a week to restore.
const Json& settingsOf(Json& doc) { return area(doc)["settings"]; }
int64_t provisionMs(Json& doc) { return settingsOf(doc).value("provisionMs", int64_t{0}); }
int64_t graceHours(Json& doc) { return settingsOf(doc).value("graceHours", int64_t{7 * 24}); }

// Retirement is only the presence of "retiredAt", whatever its value; restoreService revives a
// service by erasing that key.
bool retired(const Json& svc) { return svc.contains("retiredAt"); }

// Checks in order: retired, then failed, then creating. For example, with createdAt 1000 and
// provision 5000 the service reads "creating" while now < 6000 and "available" from 6000 on. An
// empty failureReason does not count as failed.
std::string stateOf(const Json& svc, int64_t now, int64_t provision) {
  if (retired(svc)) return "retired";
  if (!svc.value("failureReason", "").empty()) return "failed";
  if (now < svc.value("createdAt", int64_t{0}) + provision) return "creating";
  return "available";
}

// Application names in binding order; a record without "bindings" gives an empty list.
std::vector<std::string> boundApplications(const Json& svc) {
  std::vector<std::string> apps;
  for (auto& b : svc.value("bindings", Json::array())) apps.push_back(b.value("application", ""));
  return apps;
}

// The public view of a record. The optional keys are copied only when present and non-null, while
// createdAt, stateAtRetirement and the bindings' modes and copies stay internal.
Json serviceRecord(const Json& svc, int64_t now, int64_t provision) {
  Json out{{"slug", svc.value("slug", "")},
           {"organization", svc.value("organization", "")},
           {"engine", svc.value("engine", "")},
           {"state", stateOf(svc, now, provision)},
           {"applications", boundApplications(svc)},
           {"usageBytes", svc.value("usageBytes", int64_t{0})}};
  for (const char* k : {"failureReason", "warning", "retiredAt", "restorableUntil"})
    if (svc.contains(k) && !svc[k].is_null()) out[k] = svc[k];
  return out;
}

// The organization a request names: the given one when the user belongs to it, else
// 404; all of the user's organizations when none is given.
std::expected<std::vector<std::string>, Answer> organizationsIn(const Json& doc, const std::string& user,
                                                                const std::string& org) {
  // With no organization named, the result is every organization of the user, which may be empty.
  // createService treats the empty case as 403.
  auto orgs = organizationsOf(doc, user);
  if (org.empty()) return orgs;
  if (std::find(orgs.begin(), orgs.end(), org) == orgs.end())
    return std::unexpected(refuse(404, fmt::format("organization {} not found", base::quote(org))));
  return std::vector<std::string>{org};
}

// The one service a slug names among the user's organizations: live ones, or the
// newest retired one of each organization. 404 when none, 409 naming the
// organizations when more than one could be meant.
std::expected<Json*, Answer> findService(Json& doc, const std::string& user, const std::string& slug,
                                         const std::string& org, bool wantRetired) {
  // Organization errors, such as a 404 for a named organization the user is not in, are passed
  // through unchanged.
  auto orgs = organizationsIn(doc, user, org);
  if (!orgs) return std::unexpected(orgs.error());
  std::vector<Json*> found;
  for (auto& svc : area(doc)["services"]) {
    // Only records of this slug whose retired-ness matches the request are candidates, so live and
    // retired records never compete.
    if (svc.value("slug", "") != slug || retired(svc) != wantRetired) continue;
    std::string o = svc.value("organization", "");
    if (std::find(orgs->begin(), orgs->end(), o) == orgs->end()) continue;
    // Oldest first: a later retirement of the same name replaces an earlier one.
    auto same = std::find_if(found.begin(), found.end(), [&](Json* f) { return f->value("organization", "") == o; });
    // Because services are stored oldest first, replacing the earlier pointer leaves the newest
    // matching record of each organization, at most one per organization.
    if (same != found.end())
      *same = &svc;
    else
      found.push_back(&svc);
  }
  if (found.empty()) {
    std::string where = org.empty() ? "" : fmt::format(" in organization {}", base::quote(org));
    return std::unexpected(refuse(404, wantRetired ? fmt::format("no retired service {}{}", base::quote(slug), where)
                                                   : fmt::format("service {} not found{}", base::quote(slug), where)));
  }
  // Only reached when no organization was named and the slug matches in several. The 409 lists
  // those organizations so the caller can retry with ?org=.
  if (found.size() > 1) {
    Json names = Json::array();
    for (auto* f : found) names.push_back(f->value("organization", ""));
    return std::unexpected(Answer{
        409, Json{{"error", fmt::format("service {} exists in more than one of your organizations", base::quote(slug))},
                  {"organizations", names}}});
  }
  return found.front();
}

// Returns a pointer into the service's bindings array, or null. The pointer is only valid until
// that array is changed.
Json* findBinding(Json& svc, const std::string& app) {
  for (auto& b : svc["bindings"])
    if (b.value("application", "") == app) return &b;
  return nullptr;
}

// The application's deployments, oldest first: the first is the main one, whose
// database is the service itself; the others are branch deployments.
std::vector<std::string> deploymentsOf(const Json& doc, const std::string& org, const std::string& app) {
  // For each deployment name, the earliest createdAt among the app's revisions in this
  // organization. An empty deployment name is mapped by deploymentNameOrDefault.
  std::vector<std::pair<int64_t, std::string>> firstSeen;
  auto revs = doc.find("revisions");
  // No revisions yet means no deployments, so no copies are made.
  if (revs == doc.end()) return {};
  for (auto& rev : *revs) {
    if (rev.value("app", "") != app || rev.value("org", "") != org) continue;
    std::string name = deploymentNameOrDefault(rev.value("deployment", ""));
    int64_t at = rev.value("createdAt", int64_t{0});
    auto it = std::find_if(firstSeen.begin(), firstSeen.end(), [&](auto& p) { return p.second == name; });
    if (it == firstSeen.end())
      firstSeen.emplace_back(at, name);
    else
      it->first = std::min(it->first, at);
  }
  // Sorts by first time and then by name. For example, "main" at 100 and 300 and "feature" at 200
  // give ["main", "feature"], so "main" counts as the main deployment.
  std::sort(firstSeen.begin(), firstSeen.end());
  std::vector<std::string> names;
  for (auto& [at, name] : firstSeen) names.push_back(name);
  return names;
}

// Every branch deployment of a binding in branch_copies mode reads a copy of its own.
void makeMissingCopies(const Json& doc, const Json& svc, Json& binding) {
  // Shared bindings and bucket bindings (mode "") get no copies.
  if (binding.value("databaseMode", "") != "branch_copies") return;
  auto deployments = deploymentsOf(doc, svc.value("organization", ""), binding.value("application", ""));
  Json& copies = binding["copies"];
  if (!copies.is_object()) copies = Json::object();
  // Starts at 1 to skip the main deployment. New copies start their refresh counter at 1, and
  // counters that already exist are left alone.
  for (size_t i = 1; i < deployments.size(); ++i)
    if (!copies.contains(deployments[i])) copies[deployments[i]] = 1;
}

// The variables an application receives, named after the service so that two
// bindings never collide.
Json injectedKeys(const Json& svc) {
  std::string prefix;
  // Upper-cases the slug and turns hyphens into underscores, e.g. "orders-db" gives the prefix
  // "ORDERS_DB" and keys like "ORDERS_DB_URL". Valid slugs hold only lower-case letters, digits
  // and hyphens.
  for (char c : svc.value("slug", "")) prefix += c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c)));
  std::string engine = svc.value("engine", "");
  std::vector<const char*> suffixes;
  // Buckets get four storage keys, redis gets four connection keys, and every other engine
  // (postgres, mysql) gets six, adding a user and a database name.
  if (isBucket(engine))
    suffixes = {"_ENDPOINT", "_BUCKET", "_ACCESS_KEY_ID", "_SECRET_ACCESS_KEY"};
  else if (engine.starts_with("redis:"))
    suffixes = {"_URL", "_HOST", "_PORT", "_PASSWORD"};
  else
    suffixes = {"_URL", "_HOST", "_PORT", "_USER", "_PASSWORD", "_NAME"};
  Json keys = Json::array();
  for (auto* s : suffixes) keys.push_back(prefix + s);
  return keys;
}

// The application's own list of managed bindings, which the adoption preview reads.
void recordOnApplication(Json& doc, const Json& svc, const std::string& app, bool bound) {
  std::string slug = svc.value("slug", ""), org = svc.value("organization", "");
  // A state without applications is left as it is.
  if (!doc.contains("applications")) return;
  // Every application record matching both slug and organization is updated, not just the first.
  for (auto& a : doc["applications"]) {
    if (a.value("slug", "") != app || a.value("organization", "") != org) continue;
    Json& list = a["bindings"];
    if (!list.is_array()) list = Json::array();
    // Any earlier entry for this service is removed before the new one is added, so binding twice
    // never lists the service twice. Unbinding only removes it.
    Json kept = Json::array();
    for (auto& b : list)
      if (b.value("service", "") != slug) kept.push_back(b);
    std::string engine = svc.value("engine", "");
    // The engine kind is the text before the colon, e.g. "postgres" from "postgres:17".
    if (bound) kept.push_back({{"service", slug}, {"sidecar", slug}, {"engine", engine.substr(0, engine.find(':'))}});
    list = kept;
  }
}

// Runs fn under the state lock and answers with what it decided, or 500 when the
// state could not be saved.
template <class F>
void decide(State& s, Reply& rep, F&& fn) {
  Answer a;
  // fn runs inside the state write. The answer it decides is only sent after the write returns.
  auto saved = s.write([&](Json& doc) { a = fn(doc); });
  // If saving fails, the decided answer is dropped and a 500 with the save error is sent instead.
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, a.status, a.body);
}

// A missing key or a non-string value both give "", so {"slug": 5} is refused just as a missing
// slug is.
std::string str(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads only the static catalogue, so it takes no state lock.
void listEngines(Reply& rep) {
  Json engines = Json::array();
  for (auto& e : kCatalogue)
    engines.push_back({{"engine", engineName(e)},
                       {"kind", e.kind},
                       {"version", e.version},
                       {"status", e.status},
                       {"deprecated", e.deprecated},
                       {"default", e.isDefault}});
  sendJSON(rep, 200, Json{{"engines", engines}});
}

void listServices(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  // Only the exact text "true" selects retired services; any other value lists live ones.
  bool retiredOnly = req.queryValue("retired").value_or("") == "true";
  decide(s, rep, [&](Json& doc) -> Answer {
    auto orgs = organizationsIn(doc, req.username, org);
    if (!orgs) return orgs.error();
    // An older platform does not know the query and answers the live services.
    if (settingsOf(doc).value("ignoreRetiredQuery", false)) retiredOnly = false;
    // now and provision are read once, so every record in one listing is judged at the same
    // instant.
    int64_t now = wallMs(), provision = provisionMs(doc);
    Json out = Json::array();
    for (auto& svc : area(doc)["services"]) {
      // A listing holds either retired or live records, never both. Unlike findService, it shows
      // every retired record of a name, not just the newest.
      if (retired(svc) != retiredOnly) continue;
      if (std::find(orgs->begin(), orgs->end(), svc.value("organization", "")) == orgs->end()) continue;
      out.push_back(serviceRecord(svc, now, provision));
    }
    return {200, Json{{"services", out}}};
  });
}

void createService(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  std::string slug = str(*body, "slug"), engine = str(*body, "engine"), org = str(*body, "organization");
  // Accepts 1 to 63 characters of a-z, 0-9 and '-' with no hyphen at either end: "orders-db"
  // passes, "-db", "Orders" or "" give 400. It is checked before taking the lock.
  bool validSlug = !slug.empty() && slug.size() <= 63 && slug.front() != '-' && slug.back() != '-' &&
                   std::all_of(slug.begin(), slug.end(), [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                   });
  if (!validSlug)
    return sendError(rep, 400,
                     fmt::format("name {} is not valid: use lower-case letters, digits and hyphens, at most 63",
                                 base::quote(slug)));
  // No engine means the catalogue default, currently "postgres:17".
  if (engine.empty()) engine = engineName(defaultEngine());
  const CatalogueEntry* entry = findEngine(engine);
  if (!entry)
    return sendError(rep, 400,
                     fmt::format("engine {} is not in the catalogue: see `tess service engines`", base::quote(engine)));
  decide(s, rep, [&](Json& doc) -> Answer {
    auto orgs = organizationsIn(doc, req.username, org);
    if (!orgs) return orgs.error();
    if (orgs->empty()) return refuse(403, "you belong to no organization that could hold a service");
    // With no organization named and several memberships, the request is refused with the
    // candidate list instead of picking one.
    if (orgs->size() > 1)
      return {409, Json{{"error", "you belong to more than one organization: say which one holds the service"},
                        {"organizations", *orgs}}};
    std::string owner = orgs->front();
    Json credit = creditOf(doc, owner);
    // The credit check comes before the duplicate check, so an organization out of credit gets 402
    // even for a name it already uses.
    if (balanceUsedUp(credit)) return {402, paymentRequired(credit, owner, baseURLOf(req))};
    // Only live services block the name; retired records of the same name may remain, which is why
    // restore checks for a live one.
    for (auto& svc : area(doc)["services"])
      if (!retired(svc) && svc.value("slug", "") == slug && svc.value("organization", "") == owner)
        return refuse(409, fmt::format("service {} already exists in {}", base::quote(slug), base::quote(owner)));
    Json svc{{"slug", slug},        {"organization", owner}, {"engine", engine},
             {"createdAt", wallMs()}, {"usageBytes", 0},      {"bindings", Json::array()}};
    // The answer is built before the record is stored and reads "creating" unless provisionMs is
    // 0.
    Json answer = serviceRecord(svc, wallMs(), provisionMs(doc));
    // The warning is only in this answer; it is not stored, so later reads of the service do not
    // show it.
    if (entry->deprecated)
      answer["warning"] = fmt::format("{} is past its upstream end of life", base::quote(engine));
    area(doc)["services"].push_back(std::move(svc));
    return {201, answer};
  });
}

void showService(State& s, Request& req, Reply& rep) {
  decide(s, rep, [&](Json& doc) -> Answer {
    // Only live services are found here; a retired one gives 404.
    auto svc = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!svc) return svc.error();
    return {200, serviceRecord(**svc, wallMs(), provisionMs(doc))};
  });
}

void bindService(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  std::string app = str(*body, "application");
  if (app.empty()) return sendError(rep, 400, "application is required");
  decide(s, rep, [&](Json& doc) -> Answer {
    auto found = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!found) return found.error();
    Json& svc = **found;
    std::string org = svc.value("organization", "");
    // Both ends in one organization: the application is looked up in the service's.
    auto application = lookupApplication(doc, req.username, app, org);
    if (!application) return {application.error().status, application.error().body};
    // Failed services are refused, but ones still "creating" can be bound.
    if (stateOf(svc, wallMs(), provisionMs(doc)) == "failed")
      return refuse(409, fmt::format("service {} has failed and cannot be bound", base::quote(svc.value("slug", ""))));
    Json* binding = findBinding(svc, app);
    if (!binding) {
      // Databases start in branch_copies mode; buckets get mode "", which makeMissingCopies skips.
      svc["bindings"].push_back(
          {{"application", app}, {"databaseMode", isBucket(svc.value("engine", "")) ? "" : "branch_copies"},
           {"copies", Json::object()}});
      // The pointer is taken after push_back, which may have moved the array's elements.
      binding = &svc["bindings"].back();
    }
    // Also runs when the binding already exists, so binding again adds copies for deployments that
    // appeared since.
    makeMissingCopies(doc, svc, *binding);
    recordOnApplication(doc, svc, app, true);
    return {200, Json{{"service", svc.value("slug", "")},
                      {"application", app},
                      {"injectedKeys", injectedKeys(svc)},
                      {"sidecarService", svc.value("slug", "")}}};
  });
}

void unbindService(State& s, Request& req, Reply& rep) {
  decide(s, rep, [&](Json& doc) -> Answer {
    auto found = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!found) return found.error();
    Json& svc = **found;
    std::string app = req.params["app"], slug = svc.value("slug", "");
    // Unbinding an application that is not bound is a 404, not a silent success.
    if (!findBinding(svc, app))
      return refuse(404, fmt::format("application {} is not bound to {}", base::quote(app), base::quote(slug)));
    // Rebuilds the bindings without this application, dropping its copies with it.
    Json kept = Json::array();
    for (auto& b : svc["bindings"])
      if (b.value("application", "") != app) kept.push_back(b);
    svc["bindings"] = kept;
    recordOnApplication(doc, svc, app, false);
    return {200, Json{{"service", slug}, {"application", app}, {"unbound", true}}};
  });
}

void setDatabaseMode(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  std::string mode = str(*body, "databaseMode");
  if (mode != "branch_copies" && mode != "shared")
    return sendError(rep, 400, fmt::format("databaseMode {} is not one of: branch_copies, shared", base::quote(mode)));
  decide(s, rep, [&](Json& doc) -> Answer {
    auto found = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!found) return found.error();
    Json& svc = **found;
    std::string app = req.params["app"], slug = svc.value("slug", "");
    if (isBucket(svc.value("engine", "")))
      return refuse(409, fmt::format("{} is a bucket: database modes apply to databases", base::quote(slug)));
    Json* binding = findBinding(svc, app);
    if (!binding)
      return refuse(404, fmt::format("application {} is not bound to {}", base::quote(app), base::quote(slug)));
    // Switching to shared drops every copy and reports how many: copies {"feature": 3, "preview":
    // 1} give copiesDropped 2. Switching to branch_copies keeps existing counters.
    int64_t dropped = 0;
    if (mode == "shared") {
      dropped = int64_t((*binding)["copies"].size());
      (*binding)["copies"] = Json::object();
    }
    (*binding)["databaseMode"] = mode;
    // Runs after the mode is stored: for shared it returns at once, and for branch_copies it fills
    // in copies for every branch deployment.
    makeMissingCopies(doc, svc, *binding);
    return {200, Json{{"service", slug}, {"application", app}, {"databaseMode", mode}, {"copiesDropped", dropped}}};
  });
}

void refreshCopy(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  std::string deployment = str(*body, "deployment");
  if (deployment.empty()) return sendError(rep, 400, "deployment is required");
  decide(s, rep, [&](Json& doc) -> Answer {
    auto found = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!found) return found.error();
    Json& svc = **found;
    std::string app = req.params["app"], slug = svc.value("slug", "");
    Json* binding = findBinding(svc, app);
    if (!binding)
      return refuse(404, fmt::format("application {} is not bound to {}", base::quote(app), base::quote(slug)));
    if (binding->value("databaseMode", "") != "branch_copies")
      return refuse(409, fmt::format("{} on {} is not in branch_copies mode: there are no copies to refresh",
                                     base::quote(slug), base::quote(app)));
    auto deployments = deploymentsOf(doc, svc.value("organization", ""), app);
    // An unknown deployment gives 404; the first, main deployment gives 409 because it reads the
    // service itself.
    auto at = std::find(deployments.begin(), deployments.end(), deployment);
    if (at == deployments.end())
      return refuse(404, fmt::format("deployment {} of {} not found", base::quote(deployment), base::quote(app)));
    if (at == deployments.begin())
      return refuse(409, fmt::format("deployment {} reads the main database itself: it has no copy",
                                     base::quote(deployment)));
    Json& copies = (*binding)["copies"];
    // Each refresh bumps that deployment's counter. A branch deployment with no entry yet, e.g.
    // one created after binding, starts from 0 and becomes 1.
    copies[deployment] = copies.value(deployment, int64_t{0}) + 1;
    return {202, Json{{"service", slug}, {"application", app}, {"deployment", deployment}, {"queued", true}}};
  });
}

void destroyService(State& s, Request& req, Reply& rep) {
  // Only the exact text "true" forces retiring a bound service.
  bool force = req.queryValue("force").value_or("") == "true";
  decide(s, rep, [&](Json& doc) -> Answer {
    auto found = findService(doc, req.username, req.params["name"], req.queryValue("org").value_or(""), false);
    if (!found) return found.error();
    Json& svc = **found;
    auto apps = boundApplications(svc);
    // Without force, bound applications block retirement: the 409 names them, e.g. "web, worker".
    if (!apps.empty() && !force) {
      std::string list;
      for (auto& a : apps) list += (list.empty() ? "" : ", ") + a;
      return refuse(409, fmt::format("service {} is bound to {}: retiring it cuts them off from their database",
                                     base::quote(svc.value("slug", "")), list));
    }
    auto now = std::chrono::system_clock::now();
    // The state is recorded before retiredAt is set, because afterwards stateOf would only say
    // "retired". Restore reads it to refuse services retired while still creating.
    svc["stateAtRetirement"] = stateOf(svc, wallMs(), provisionMs(doc));
    svc["retiredAt"] = base::formatRFC3339(now);
    // With the default 168 grace hours, the deadline is a week after retirement.
    svc["restorableUntil"] = base::formatRFC3339(now + std::chrono::hours(graceHours(doc)));
    // The record keeps its bindings; only the applications' own lists drop the service, and
    // restore puts it back in them.
    for (auto& a : apps) recordOnApplication(doc, svc, a, false);
    return {200, Json{{"service", svc.value("slug", "")}, {"destroyed", true}, {"applications", apps}}};
  });
}

void restoreService(State& s, Request& req, Reply& rep) {
  decide(s, rep, [&](Json& doc) -> Answer {
    std::string org = req.queryValue("org").value_or("");
    // The newest retired record of the name in each of the user's organizations; several
    // organizations without ?org= give 409.
    auto found = findService(doc, req.username, req.params["name"], org, true);
    if (!found) return found.error();
    Json& svc = **found;
    std::string slug = svc.value("slug", ""), owner = svc.value("organization", "");
    // A live service that took the name after retirement blocks restoring it.
    for (auto& other : area(doc)["services"])
      if (!retired(other) && other.value("slug", "") == slug && other.value("organization", "") == owner)
        return refuse(409, fmt::format("a live service already has the name {} in {}", base::quote(slug),
                                       base::quote(owner)));
    if (svc.value("stateAtRetirement", "") == "creating")
      return refuse(409, fmt::format("{} was still being created when it was retired: it cannot be restored",
                                     base::quote(slug)));
    // When restorableUntil is absent or not a string, no deadline is checked and the restore goes
    // ahead.
    auto until = svc["restorableUntil"].is_string() ? base::parseRFC3339(svc["restorableUntil"].get<std::string>())
                                                    : std::nullopt;
    // A deadline equal to now already counts as over.
    if (until && *until <= std::chrono::system_clock::now())
      return refuse(410, fmt::format("the grace period of {} is over: its data is gone", base::quote(slug)));
    // Erasing the retirement keys makes retired() false again. failureReason is kept, so a failed
    // service comes back failed.
    for (const char* k : {"retiredAt", "restorableUntil", "stateAtRetirement"}) svc.erase(k);
    // Provisioning finished long ago; the restored service is available at once.
    svc["createdAt"] = std::min(svc.value("createdAt", int64_t{0}), wallMs() - provisionMs(doc));
    // Puts the service back into the lists of the applications its record still binds.
    for (auto& a : boundApplications(svc)) recordOnApplication(doc, svc, a, true);
    Json answer = serviceRecord(svc, wallMs(), provisionMs(doc));
    answer["restored"] = true;
    return {200, answer};
  });
}

void adminSettings(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  decide(s, rep, [&](Json& doc) -> Answer {
    Json& settings = area(doc)["settings"];
    // Only these three keys are copied, as given and without type checks; other keys in the body
    // are ignored.
    for (const char* k : {"provisionMs", "graceHours", "ignoreRetiredQuery"})
      if (body->contains(k)) settings[k] = (*body)[k];
    // Answers with all settings held after the merge.
    return {200, settings};
  });
}

void adminPatchService(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  decide(s, rep, [&](Json& doc) -> Answer {
    Json* target = nullptr;
    // No break: the last match wins, so the newest record of that name in the organization is
    // patched, whether live or retired.
    for (auto& svc : area(doc)["services"])
      if (svc.value("slug", "") == req.params["slug"] && svc.value("organization", "") == req.params["org"])
        target = &svc;
    if (!target) return refuse(404, "no such service");
    for (const char* k : {"failureReason", "restorableUntil", "usageBytes"}) {
      if (!body->contains(k)) continue;
      // A null value removes the field, e.g. {"failureReason": null} returns a failed service to
      // its time-based state. Other values overwrite without type checks.
      if ((*body)[k].is_null())
        target->erase(k);
      else
        (*target)[k] = (*body)[k];
    }
    // Answers with the raw stored record, internal fields included, not the public view.
    return {200, *target};
  });
}

}  // namespace

// The handlers capture s by reference, so the State must outlive the router. Only the two /_admin
// routes require Access::Admin.
void registerServiceRoutes(Router& r, State& s) {
  r.add("GET", "/cli/service-engines", [](Request&, Reply& p) { listEngines(p); });
  r.add("GET", "/cli/services", [&s](Request& q, Reply& p) { listServices(s, q, p); });
  r.add("POST", "/cli/services", [&s](Request& q, Reply& p) { createService(s, q, p); });
  r.add("GET", "/cli/services/{name}", [&s](Request& q, Reply& p) { showService(s, q, p); });
  r.add("DELETE", "/cli/services/{name}", [&s](Request& q, Reply& p) { destroyService(s, q, p); });
  r.add("POST", "/cli/services/{name}/restore", [&s](Request& q, Reply& p) { restoreService(s, q, p); });
  r.add("POST", "/cli/services/{name}/bindings", [&s](Request& q, Reply& p) { bindService(s, q, p); });
  r.add("DELETE", "/cli/services/{name}/bindings/{app}", [&s](Request& q, Reply& p) { unbindService(s, q, p); });
  r.add("PATCH", "/cli/services/{name}/bindings/{app}", [&s](Request& q, Reply& p) { setDatabaseMode(s, q, p); });
  r.add("POST", "/cli/services/{name}/bindings/{app}/refresh", [&s](Request& q, Reply& p) { refreshCopy(s, q, p); });
  r.add("PUT", "/_admin/services/settings", [&s](Request& q, Reply& p) { adminSettings(s, q, p); }, Access::Admin);
  r.add("PATCH", "/_admin/services/{org}/{slug}", [&s](Request& q, Reply& p) { adminPatchService(s, q, p); },
        Access::Admin);
}

}  // namespace tess::localplatform
