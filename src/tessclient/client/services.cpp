#include "tessclient/client/services.h"

#include "net/body.h"

namespace tess::client {

const base::Error errRetiredListingUnsupported("the platform cannot list retired services");

void from_json(const Json& j, Service& v) {
  requireObject(j, "service");
  readField(j, "slug", v.Slug);
  readField(j, "organization", v.Organization);
  readField(j, "engine", v.Engine);
  readField(j, "state", v.State);
  readField(j, "applications", v.Applications);
  readField(j, "usageBytes", v.UsageBytes);
  readField(j, "failureReason", v.FailureReason);
  readField(j, "warning", v.Warning);
  readField(j, "retiredAt", v.RetiredAt);
  readField(j, "restorableUntil", v.RestorableUntil);
}

void from_json(const Json& j, Engine& v) {
  requireObject(j, "engine");
  readField(j, "engine", v.Name);
  readField(j, "kind", v.Kind);
  readField(j, "version", v.Version);
  readField(j, "status", v.Status);
  readField(j, "deprecated", v.Deprecated);
  readField(j, "default", v.Default);
}

void to_json(Json& j, const Service& v) {
  j = Json{{"slug", v.Slug},
           {"organization", v.Organization},
           {"engine", v.Engine},
           {"state", v.State},
           {"applications", v.Applications},
           {"usageBytes", orNull(v.UsageBytes)},
           {"failureReason", v.FailureReason},
           {"warning", v.Warning},
           {"retiredAt", orNull(v.RetiredAt)},
           {"restorableUntil", orNull(v.RestorableUntil)}};
}

void to_json(Json& j, const Engine& v) {
  j = Json{{"engine", v.Name},
           {"kind", v.Kind},
           {"version", v.Version},
           {"status", v.Status},
           {"deprecated", v.Deprecated},
           {"default", v.Default}};
}

void from_json(const Json& j, Binding& v) {
  requireObject(j, "binding");
  readField(j, "service", v.Service);
  readField(j, "application", v.Application);
  readField(j, "injectedKeys", v.InjectedKeys);
  readField(j, "sidecarService", v.SidecarService);
}

void from_json(const Json& j, Unbinding& v) {
  requireObject(j, "unbinding");
  readField(j, "service", v.Service);
  readField(j, "application", v.Application);
  readField(j, "unbound", v.Unbound);
}

void from_json(const Json& j, BindingMode& v) {
  requireObject(j, "binding mode");
  readField(j, "service", v.Service);
  readField(j, "application", v.Application);
  readField(j, "databaseMode", v.DatabaseMode);
  readField(j, "copiesDropped", v.CopiesDropped);
}

void from_json(const Json& j, CopyRefresh& v) {
  requireObject(j, "copy refresh");
  readField(j, "service", v.Service);
  readField(j, "application", v.Application);
  readField(j, "deployment", v.Deployment);
  readField(j, "queued", v.Queued);
}

void from_json(const Json& j, Destruction& v) {
  requireObject(j, "destruction");
  readField(j, "service", v.Service);
  readField(j, "destroyed", v.Destroyed);
  readField(j, "applications", v.Applications);
}

void from_json(const Json& j, Restoration& v) {
  from_json(j, static_cast<Service&>(v));
  readField(j, "restored", v.Restored);
}

std::string servicePath(std::string_view base, std::string_view slug, std::string_view org, std::string_view suffix) {
  std::string url = std::string(base) + "/cli/services/" + pathEscape(slug) + std::string(suffix);
  if (!org.empty()) url = withQuery(url, "org=" + queryEscape(org));
  return url;
}

namespace {

struct EngineList {
  std::vector<Engine> engines;
};
void from_json(const Json& j, EngineList& v) {
  requireObject(j, "engine catalogue");
  readField(j, "engines", v.engines);
}

struct ServiceList {
  std::vector<Service> services;
};
void from_json(const Json& j, ServiceList& v) {
  requireObject(j, "service list");
  readField(j, "services", v.services);
}

// A request for a URL below base whose body, when given, is JSON.
base::Result<net::Request> jsonCall(const Client& cl, const base::Context& ctx, std::string_view method,
                                    const std::string& path, const Json* body) {
  auto req = TESS_TRY(cl.NewRequest(ctx, method, path, body ? net::stringBody(body->dump()) : nullptr));
  if (body) net::setHeader(req.headers, "Content-Type", "application/json");
  return req;
}

template <class T>
base::Result<T> call(const Client& cl, const base::Context& ctx, std::string_view method, const std::string& path,
                     const Json* body = nullptr) {
  T answer;
  TESS_TRY_VOID(cl.Do(TESS_TRY(jsonCall(cl, ctx, method, path, body)), answer));
  return answer;
}

}  // namespace

base::Result<std::vector<Engine>> ServiceEngines(const Client& cl, const base::Context& ctx) {
  auto list = TESS_TRY(call<EngineList>(cl, ctx, "GET", "/cli/service-engines"));
  return std::move(list.engines);
}

base::Result<std::vector<Service>> listServices(const Client& cl, const base::Context& ctx, const std::string& url,
                                                const std::string& org) {
  std::string full = org.empty() ? url : withQuery(url, "org=" + queryEscape(org));
  ServiceList list;
  TESS_TRY_VOID(cl.getJSON(ctx, full, list));
  return std::move(list.services);
}

base::Result<std::vector<Service>> RetiredServices(const Client& cl, const base::Context& ctx,
                                                   const std::string& org) {
  auto list = TESS_TRY(listServices(cl, ctx, cl.base() + "/cli/services?retired=true", org));
  // A platform that ignores the query answers live services, which were never retired.
  for (auto& s : list)
    if (!s.RetiredAt) return base::fail(errRetiredListingUnsupported);
  return list;
}

base::Result<Service> GetService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                 const std::string& org) {
  return call<Service>(cl, ctx, "GET", servicePath("", slug, org));
}

base::Result<Service> CreateService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                    const std::string& engine, const std::string& org) {
  Service created;
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + "/cli/services",
                            {{"engine", engine}, {"organization", org}, {"slug", slug}}, created));
  return created;
}

base::Result<Binding> BindService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                  const std::string& app, const std::string& org) {
  Binding b;
  TESS_TRY_VOID(cl.postJSON(ctx, servicePath(cl.base(), slug, org, "/bindings"), {{"application", app}}, b));
  return b;
}

base::Result<Unbinding> UnbindService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                      const std::string& app, const std::string& org) {
  return call<Unbinding>(cl, ctx, "DELETE", servicePath("", slug, org, "/bindings/" + pathEscape(app)));
}

base::Result<BindingMode> SetBindingDatabaseMode(const Client& cl, const base::Context& ctx, const std::string& slug,
                                                 const std::string& app, const std::string& org,
                                                 const std::string& mode) {
  Json body = {{"databaseMode", mode}};
  return call<BindingMode>(cl, ctx, "PATCH", servicePath("", slug, org, "/bindings/" + pathEscape(app)), &body);
}

base::Result<CopyRefresh> RefreshDatabaseCopy(const Client& cl, const base::Context& ctx, const std::string& slug,
                                              const std::string& app, const std::string& org,
                                              const std::string& deployment) {
  CopyRefresh r;
  TESS_TRY_VOID(cl.postJSON(ctx, servicePath(cl.base(), slug, org, "/bindings/" + pathEscape(app) + "/refresh"),
                            {{"deployment", deployment}}, r));
  return r;
}

base::Result<Destruction> DestroyService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                         const std::string& org, bool force) {
  std::string path = servicePath("", slug, org);
  if (force) path = withQuery(path, "force=true");
  return call<Destruction>(cl, ctx, "DELETE", path);
}

base::Result<Restoration> RestoreService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                         const std::string& org) {
  Json body = Json::object();
  return call<Restoration>(cl, ctx, "POST", servicePath("", slug, org, "/restore"), &body);
}

}  // namespace tess::client
