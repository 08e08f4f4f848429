#include "tessclient/client/applications.h"

#include <map>

#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

std::string withOrg(std::string path, const std::string& org) {
  return org.empty() ? path : withQuery(path, "org=" + queryEscape(org));
}

struct OrganizationList {
  std::vector<Organization> organizations;
};

void from_json(const Json& j, OrganizationList& v) {
  requireObject(j, "organizations");
  readField(j, "organizations", v.organizations);
}

}  // namespace

void from_json(const Json& j, ReplaceableService& v) {
  requireObject(j, "replaceable service");
  readField(j, "service", v.service);
  readField(j, "engine", v.engine);
  readField(j, "adoptable", v.adoptable);
  readField(j, "reason", v.reason);
}

void from_json(const Json& j, AdoptionBinding& v) {
  requireObject(j, "adoption binding");
  readField(j, "service", v.service);
  readField(j, "sidecar", v.sidecar);
  readField(j, "engine", v.engine);
}

void from_json(const Json& j, AdoptionPreview& v) {
  requireObject(j, "adoption preview");
  readField(j, "adoption", v.adoption);
  readField(j, "replaceable", v.replaceable);
  readField(j, "bindings", v.bindings);
  readField(j, "collisions", v.collisions);
}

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
  if (!isolationLevel.empty()) body["isolationLevel"] = isolationLevel;
  Application a;
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + "/cli/applications", body, a));
  return a;
}

base::Result<AdoptionPreview> previewAdoption(const base::Context& ctx, const Client& cl, const std::string& app,
                                              const std::string& org, const std::string& compose) {
  AdoptionPreview p;
  std::string path = withOrg("/cli/applications/" + pathEscape(app) + "/adoption-preview", org);
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + path, {{"compose", compose}}, p));
  return p;
}

}  // namespace tess::client
