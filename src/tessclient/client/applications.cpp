/*
 * Wraps four platform endpoints on top of Client: reading one application, listing the user's
 * organizations, creating an application, and previewing which compose services the platform would
 * adopt. Each call builds a path under the client's base URL. The application slug is escaped as a
 * single path segment, and an org query is added only when an organization is given. Client's
 * getJSON or postJSON then sends the request and decodes the answer through the from_json
 * functions here. A non-2xx answer reaches the caller as the APIError that Client built, passed
 * through unchanged by TESS_TRY_VOID.
 */
#include "tessclient/client/applications.h"

#include <map>

#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

// An empty org leaves the path as it is; otherwise withQuery adds the escaped org with "?", or
// with "&" when a query already exists. For example, "/cli/applications/web" with "acme" becomes
// "/cli/applications/web?org=acme".
std::string withOrg(std::string path, const std::string& org) {
  return org.empty() ? path : withQuery(path, "org=" + queryEscape(org));
}

// The organizations endpoint answers with an object that wraps the array. Decoding therefore goes
// through this holder, and organizations() moves the array out of it.
struct OrganizationList {
  std::vector<Organization> organizations;
};

// requireObject fails with the given label when the answer is not a JSON object, so the error
// names what was being read.
void from_json(const json::Json& j, OrganizationList& v) {
  json::requireObject(j, "organizations");
  json::readField(j, "organizations", v.organizations);
}

}  // namespace

void from_json(const json::Json& j, ReplaceableService& v) {
  json::requireObject(j, "replaceable service");
  json::readField(j, "service", v.service);
  json::readField(j, "engine", v.engine);
  json::readField(j, "adoptable", v.adoptable);
  json::readField(j, "reason", v.reason);
}

void from_json(const json::Json& j, AdoptionBinding& v) {
  json::requireObject(j, "adoption binding");
  json::readField(j, "service", v.service);
  json::readField(j, "sidecar", v.sidecar);
  json::readField(j, "engine", v.engine);
}

void from_json(const json::Json& j, AdoptionPreview& v) {
  json::requireObject(j, "adoption preview");
  json::readField(j, "adoption", v.adoption);
  json::readField(j, "replaceable", v.replaceable);
  json::readField(j, "bindings", v.bindings);
  json::readField(j, "collisions", v.collisions);
}

// pathEscape keeps a slug that contains "/" inside one segment: "feature/login page" is sent as
// "feature%2Flogin%20page".
base::Result<Application> getApplication(const base::Context& ctx, const Client& cl, const std::string& app,
                                         const std::string& org) {
  Application a;
  TESS_TRY_VOID(cl.getJSON(ctx, cl.base() + withOrg("/cli/applications/" + pathEscape(app), org), a));
  return a;
}

base::Result<std::vector<Organization>> organizations(const base::Context& ctx, const Client& cl) {
  OrganizationList list;
  TESS_TRY_VOID(cl.getJSON(ctx, cl.base() + "/cli/organizations", list));
  return std::move(list.organizations);
}

base::Result<Application> createApplicationWithIsolation(const base::Context& ctx, const Client& cl,
                                                         const std::string& slug, const std::string& name,
                                                         const std::string& organization,
                                                         const std::string& isolationLevel) {
  std::map<std::string, std::string> body{{"slug", slug}, {"name", name}, {"organization", organization}};
  // The key is added only for a non-empty level, so an empty argument sends no isolationLevel at
  // all rather than an empty string.
  if (!isolationLevel.empty()) body["isolationLevel"] = isolationLevel;
  Application a;
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + "/cli/applications", body, a));
  return a;
}

base::Result<AdoptionPreview> previewAdoption(const base::Context& ctx, const Client& cl, const std::string& app,
                                              const std::string& org, const std::string& compose) {
  AdoptionPreview p;
  std::string path = withOrg("/cli/applications/" + pathEscape(app) + "/adoption-preview", org);
  // The compose document is sent as a single JSON string field, "compose", in the POST body.
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + path, {{"compose", compose}}, p));
  return p;
}

}  // namespace tess::client
