// Applications: reading one, creating one, the adoption preview of a compose
// document, and the access gate of a deployment. Also the admin routes tests use to
// set up organizations and application settings.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/compose_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// The values a deployment gate's mode may take; updateProtection refuses any other with a 400
// before the document is touched.
const char* const kModes[] = {"none", "basic_auth", "token", "tessary_auth", "inherit"};

// A slug is 1 to 63 characters of a-z, 0-9 and '-', neither starting nor ending with '-':
// "shop-api" passes, while "", "-api", "Shop" and "api_v2" fail.
bool validSlug(const std::string& s) {
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// The managed kind an image looks like, or empty: the last path element of the
// reference without its tag or digest, matched by prefix.
std::string engineOf(std::string image) {
  // The digest goes first because it holds a ':' of its own, and the tag is cut only after the
  // last '/' so a registry port is never taken for a tag: "reg:5000/lib/redis:7@sha256:x" becomes
  // "reg:5000/lib/redis:7", then "redis:7", then "redis".
  if (auto at = image.find('@'); at != std::string::npos) image.resize(at);
  if (auto slash = image.rfind('/'); slash != std::string::npos) image = image.substr(slash + 1);
  if (auto colon = image.find(':'); colon != std::string::npos) image.resize(colon);
  static const std::pair<const char*, const char*> kinds[] = {
      {"postgres", "postgres"}, {"postgis", "postgres"}, {"mysql", "mysql"},
      {"mariadb", "mysql"},     {"redis", "redis"},      {"valkey", "redis"},
  };
  // The first prefix in table order wins, so "postgis" maps to postgres and "valkey-bundle" to
  // redis; an image matching none gives an empty engine.
  for (auto [prefix, engine] : kinds)
    if (image.starts_with(prefix)) return engine;
  return {};
}

// Returns a pointer into doc for the application with both this slug and this organization, or
// nullptr; each caller uses it only inside the same write callback.
Json* findMutableApp(Json& doc, const std::string& org, const std::string& slug) {
  for (auto& a : doc["applications"])
    if (a.value("slug", "") == slug && a.value("organization", "") == org) return &a;
  return nullptr;
}

void answerRefusal(Reply& rep, const Refusal& r) { sendJSON(rep, r.status, r.body); }

// The org query parameter is optional and passed as an empty string when absent; a refusal from
// lookupApplication carries its own status and body.
void getApplication(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  auto answer = s.read([&](const Json& doc) -> std::expected<Json, Refusal> {
    auto app = lookupApplication(doc, req.username, req.params["app"], org);
    if (!app) return std::unexpected(app.error());
    return applicationRecord(doc, *app, baseURLOf(req), wallMs());
  });
  if (!answer) return answerRefusal(rep, answer.error());
  sendJSON(rep, 200, *answer);
}

void createApplication(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  // A missing or non-string field reads as empty, so {"name": 5} is treated like no name and the
  // name falls back to the slug.
  auto str = [&](const char* k) { return (*body)[k].is_string() ? (*body)[k].get<std::string>() : std::string(); };
  std::string slug = str("slug"), name = str("name"), org = str("organization"), isolation = str("isolationLevel");
  if (!validSlug(slug))
    return sendError(rep, 400,
                     fmt::format("slug {} is not valid: use lower-case letters, digits and hyphens", base::quote(slug)));
  if (org.empty()) return sendError(rep, 400, "organization is required");
  // An empty isolation level is allowed and stored as "shared"; otherwise only the two named
  // values are accepted.
  if (!isolation.empty() && isolation != "shared" && isolation != "dedicated")
    return sendError(rep, 400, fmt::format("isolationLevel {} is not one of: shared, dedicated", base::quote(isolation)));
  Json created;
  // Status 0 means no refusal. The write callback records a refusal and returns early, and the
  // refusal is checked before the save result, so a 404, 403 or 409 is what the caller sees.
  Refusal refusal{0, nullptr};
  auto saved = s.write([&](Json& doc) {
    bool member = false, allowed = false;
    // Every membership of the caller in org is scanned, so if there are several, the last one
    // decides canCreateApplications, which defaults to false.
    for (auto& m : doc["memberships"])
      if (m.value("username", "") == req.username && m.value("organization", "") == org) {
        member = true;
        allowed = m.value("canCreateApplications", false);
      }
    if (!member) {
      refusal = {404, {{"error", fmt::format("organization {} not found", base::quote(org))}}};
      return;
    }
    if (!allowed) {
      refusal = {403, {{"error", fmt::format("you may not create applications in {}: ask an owner or admin",
                                             base::quote(org))}}};
      return;
    }
    // Duplicates are judged by organization and slug together; the same slug in another
    // organization is allowed.
    if (findMutableApp(doc, org, slug)) {
      refusal = {409, {{"error", fmt::format("application {} already exists in {}", base::quote(slug), base::quote(org))}}};
      return;
    }
    // A new application starts with adoption off, no protection, no per-deployment gates and no
    // bindings.
    created = Json{{"slug", slug},
                   {"name", name.empty() ? slug : name},
                   {"organization", org},
                   {"isolationLevel", isolation.empty() ? "shared" : isolation},
                   {"adoption", "off"},
                   {"protection", {{"mode", "none"}, {"hasCredential", false}}},
                   {"deploymentProtection", Json::object()},
                   {"bindings", Json::array()},
                   {"createdAt", wallMs()}};
    doc["applications"].push_back(created);
  });
  if (refusal.status) return answerRefusal(rep, refusal);
  if (!saved) return sendError(rep, 500, saved.error().text());
  // The reply is rebuilt from the created record through applicationRecord, as getApplication
  // does, rather than echoing the request body.
  Json answer = s.read([&](const Json& doc) { return applicationRecord(doc, created, baseURLOf(req), wallMs()); });
  sendJSON(rep, 201, answer);
}

void previewAdoption(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object() || !(*body)["compose"].is_string())
    return sendError(rep, 400, "expected a JSON object with the compose document under \"compose\"");
  auto app = s.read([&](const Json& doc) {
    return lookupApplication(doc, req.username, req.params["app"], req.queryValue("org").value_or(""));
  });
  if (!app) return answerRefusal(rep, app.error());
  // The compose text is parsed only after the application is found, so an unknown application gets
  // its refusal even with a bad document.
  auto services = composeServices((*body)["compose"].get<std::string>());
  if (!services) return sendError(rep, 400, services.error().text());
  Json bindings = app->value("bindings", Json::array());
  Json replaceable = Json::array(), collisions = Json::array();
  for (auto& svc : *services) {
    // Each service whose image looks like a managed engine is listed; one built from a Dockerfile
    // is listed too but marked not adoptable, with a reason.
    std::string engine = engineOf(svc.image);
    if (!engine.empty()) {
      Json r{{"service", svc.name}, {"engine", engine}, {"adoptable", !svc.built}};
      if (svc.built) r["reason"] = "built from a Dockerfile";
      replaceable.push_back(std::move(r));
    }
    // A service counts as a collision once per binding naming it, so two bindings for one service
    // list its name twice.
    for (auto& b : bindings)
      if (b.value("service", "") == svc.name) collisions.push_back(svc.name);
  }
  sendJSON(rep, 200,
           Json{{"adoption", app->value("adoption", "off")},
                {"replaceable", replaceable},
                {"bindings", bindings},
                {"collisions", collisions}});
}

void updateProtection(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  auto str = [&](const char* k) { return (*body)[k].is_string() ? (*body)[k].get<std::string>() : std::string(); };
  std::string mode = str("mode"), username = str("username"), password = str("password");
  if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes))
    return sendError(rep, 400,
                     fmt::format("mode {} is not one of: none, basic_auth, token, tessary_auth, inherit", base::quote(mode)));
  std::string org = req.queryValue("org").value_or("");
  std::string deployment = req.params["deployment"];
  Refusal refusal{0, nullptr};
  Json answer;
  auto saved = s.write([&](Json& doc) {
    auto found = lookupApplication(doc, req.username, req.params["app"], org);
    if (!found) {
      refusal = found.error();
      return;
    }
    // The gate is changed on the stored record, found again by the organization and slug of the
    // record lookupApplication returned.
    Json& app = *findMutableApp(doc, found->value("organization", ""), found->value("slug", ""));
    Json& gates = app["deploymentProtection"];
    if (!gates.is_object()) gates = Json::object();
    // A deployment without a gate of its own starts as inherit with no credential.
    Json gate = gates.value(deployment, Json{{"mode", "inherit"}, {"hasCredential", false}});
    std::string token;
    if (mode == "basic_auth") {
      // basic_auth needs both username and password unless a credential digest is already stored;
      // a request with only one of them then keeps the stored digest instead of replacing it.
      bool stored = gate.value("credentialSha256", "") != "";
      if ((username.empty() || password.empty()) && !stored) {
        refusal = {400, {{"error", "basic_auth needs a username and a password"}}};
        return;
      }
      // Only a digest of the credential is kept; the platform never needs it back.
      if (!username.empty() && !password.empty()) gate["credentialSha256"] = sha256Hex(username + ":" + password);
    } else {
      // Any mode other than basic_auth drops the stored credential, so switching away and back
      // needs the credential again.
      gate.erase("credentialSha256");
    }
    if (mode == "token") {
      // A token is issued only when the gate is not already in token mode with a stored digest;
      // repeating the request keeps the old token and answers none. The plain token appears only
      // in this answer.
      if (gate.value("mode", "") != "token" || gate.value("tokenSha256", "") == "") {
        token = "tgt_" + randomHex(20);
        gate["tokenSha256"] = sha256Hex(token);
      }
    } else {
      gate.erase("tokenSha256");
    }
    gate["mode"] = mode;
    gate["hasCredential"] = gate.contains("credentialSha256");
    gates[deployment] = gate;
    // For inherit the answer shows the application's own protection, defaulting to none; otherwise
    // it shows the gate just saved.
    Json applied = mode == "inherit" ? app.value("protection", Json{{"mode", "none"}, {"hasCredential", false}})
                                     : Json{{"mode", mode}, {"hasCredential", gate["hasCredential"]}};
    answer = Json{{"protection", applied}};
    if (!token.empty()) answer["accessGateToken"] = token;
  });
  if (refusal.status) return answerRefusal(rep, refusal);
  if (!saved) return sendError(rep, 500, saved.error().text());
  sendJSON(rep, 200, answer);
}

// Test set-up: an organization the account belongs to, with the given role.
void adminAddOrganization(State& s, Request& req, Reply& rep) {
  // Username defaults to "dev", role to "owner" and canCreateApplications to true; the
  // organization is added only if its slug is new, but a membership is appended on every call, so
  // repeating it adds another.
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object() || !(*body)["slug"].is_string()) return sendError(rep, 400, "expected {\"slug\": ...}");
  std::string slug = (*body)["slug"].get<std::string>();
  std::string user = body->value("username", "dev");
  auto saved = s.write([&](Json& doc) {
    bool known = false;
    for (auto& o : doc["organizations"]) known = known || o.value("slug", "") == slug;
    if (!known) doc["organizations"].push_back({{"slug", slug}, {"name", body->value("name", slug)}});
    doc["memberships"].push_back({{"username", user},
                                  {"organization", slug},
                                  {"role", body->value("role", "owner")},
                                  {"canCreateApplications", body->value("canCreateApplications", true)}});
  });
  if (!saved) return sendError(rep, 500, saved.error().text());
  rep.send(204, {}, "");
}

// Test set-up: the adoption setting, access gate or bindings of an application.
void adminPatchApplication(State& s, Request& req, Reply& rep) {
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object");
  bool found = false;
  auto saved = s.write([&](Json& doc) {
    Json* app = findMutableApp(doc, req.params["org"], req.params["app"]);
    if (!app) return;
    found = true;
    // Only these three keys are copied, as given and without validation; any other key in the body
    // is ignored.
    for (const char* k : {"adoption", "protection", "bindings"})
      if (body->contains(k)) (*app)[k] = (*body)[k];
  });
  if (!found) return sendError(rep, 404, "no such application");
  if (!saved) return sendError(rep, 500, saved.error().text());
  rep.send(204, {}, "");
}

}  // namespace

// The /cli routes take the router's default access, while the two /_admin routes require
// Access::Admin.
void registerApplicationRoutes(Router& r, State& s) {
  r.add("GET", "/cli/applications/{app}", [&s](Request& q, Reply& p) { getApplication(s, q, p); });
  r.add("POST", "/cli/applications", [&s](Request& q, Reply& p) { createApplication(s, q, p); });
  r.add("POST", "/cli/applications/{app}/adoption-preview", [&s](Request& q, Reply& p) { previewAdoption(s, q, p); });
  r.add("PATCH", "/cli/applications/{app}/deployments/{deployment}/protection",
        [&s](Request& q, Reply& p) { updateProtection(s, q, p); });
  r.add("POST", "/_admin/organizations", [&s](Request& q, Reply& p) { adminAddOrganization(s, q, p); },
        Access::Admin);
  r.add("PATCH", "/_admin/applications/{org}/{app}", [&s](Request& q, Reply& p) { adminPatchApplication(s, q, p); },
        Access::Admin);
}

}  // namespace tess::localplatform
