/*
 * Converts managed-service records to and from JSON and wraps each service endpoint as one HTTP
 * call. Most calls go through call<T>, which takes a path below the client's base built with
 * servicePath(""...), while listing, creating, binding and refreshing use getJSON or postJSON with
 * a full URL starting at cl.base(). Every answer is decoded straight into its record type, and any
 * failure in building, sending or decoding returns early through TESS_TRY. The organization
 * travels as an "org" query parameter everywhere except createService, which puts it in the body.
 */
#include "tessclient/client/services.h"

#include "net/body.h"
#include "tessclient/client/client_decode.h"

namespace tess::client {

// Returned by retiredServices when any service in the answer lacks retiredAt.
const base::Error errRetiredListingUnsupported("the platform cannot list retired services");

// Each field is read by name; as the test shows, a null or absent optional such as usageBytes or
// retiredAt stays empty.
void from_json(const json::Json& j, Service& v) {
  json::requireObject(j, "service");
  json::readField(j, "slug", v.slug);
  json::readField(j, "organization", v.organization);
  json::readField(j, "engine", v.engine);
  json::readField(j, "state", v.state);
  json::readField(j, "applications", v.applications);
  json::readField(j, "usageBytes", v.usageBytes);
  json::readField(j, "failureReason", v.failureReason);
  json::readField(j, "warning", v.warning);
  json::readField(j, "retiredAt", v.retiredAt);
  json::readField(j, "restorableUntil", v.restorableUntil);
}

void from_json(const json::Json& j, Engine& v) {
  json::requireObject(j, "engine");
  json::readField(j, "engine", v.name);
  json::readField(j, "kind", v.kind);
  json::readField(j, "version", v.version);
  json::readField(j, "status", v.status);
  json::readField(j, "deprecated", v.deprecated);
  json::readField(j, "default", v.isDefault);
}

// Writes every field under the same key from_json reads, so the keys match in both directions; the
// three optional fields go through json::orNull.
void to_json(json::Json& j, const Service& v) {
  j = json::Json{{"slug", v.slug},
           {"organization", v.organization},
           {"engine", v.engine},
           {"state", v.state},
           {"applications", v.applications},
           {"usageBytes", json::orNull(v.usageBytes)},
           {"failureReason", v.failureReason},
           {"warning", v.warning},
           {"retiredAt", json::orNull(v.retiredAt)},
           {"restorableUntil", json::orNull(v.restorableUntil)}};
}

// The name goes out under "engine" and isDefault under "default", mirroring the keys from_json
// reads.
void to_json(json::Json& j, const Engine& v) {
  j = json::Json{{"engine", v.name},
           {"kind", v.kind},
           {"version", v.version},
           {"status", v.status},
           {"deprecated", v.deprecated},
           {"default", v.isDefault}};
}

void from_json(const json::Json& j, Binding& v) {
  json::requireObject(j, "binding");
  json::readField(j, "service", v.service);
  json::readField(j, "application", v.application);
  json::readField(j, "injectedKeys", v.injectedKeys);
  json::readField(j, "sidecarService", v.sidecarService);
}

void from_json(const json::Json& j, Unbinding& v) {
  json::requireObject(j, "unbinding");
  json::readField(j, "service", v.service);
  json::readField(j, "application", v.application);
  json::readField(j, "unbound", v.unbound);
}

void from_json(const json::Json& j, BindingMode& v) {
  json::requireObject(j, "binding mode");
  json::readField(j, "service", v.service);
  json::readField(j, "application", v.application);
  json::readField(j, "databaseMode", v.databaseMode);
  json::readField(j, "copiesDropped", v.copiesDropped);
}

void from_json(const json::Json& j, CopyRefresh& v) {
  json::requireObject(j, "copy refresh");
  json::readField(j, "service", v.service);
  json::readField(j, "application", v.application);
  json::readField(j, "deployment", v.deployment);
  json::readField(j, "queued", v.queued);
}

void from_json(const json::Json& j, Destruction& v) {
  json::requireObject(j, "destruction");
  json::readField(j, "service", v.service);
  json::readField(j, "destroyed", v.destroyed);
  json::readField(j, "applications", v.applications);
}

void from_json(const json::Json& j, Restoration& v) {
  // Restoration is a Service plus one flag, so the Service reader fills the base part, including
  // its object check, and only "restored" is read here.
  from_json(j, static_cast<Service&>(v));
  json::readField(j, "restored", v.restored);
}

std::string servicePath(std::string_view base, std::string_view slug, std::string_view org, std::string_view suffix) {
  std::string url = std::string(base) + "/cli/services/" + pathEscape(slug) + std::string(suffix);
  if (!org.empty()) url = withQuery(url, "org=" + queryEscape(org));
  return url;
}

namespace {

// The engine catalogue arrives as an object with the list under "engines".
struct EngineList {
  std::vector<Engine> engines;
};
void from_json(const json::Json& j, EngineList& v) {
  json::requireObject(j, "engine catalogue");
  json::readField(j, "engines", v.engines);
}

// Listings arrive as an object with the list under "services".
struct ServiceList {
  std::vector<Service> services;
};
void from_json(const json::Json& j, ServiceList& v) {
  json::requireObject(j, "service list");
  json::readField(j, "services", v.services);
}

// A request for a URL below base whose body, when given, is JSON.
base::Result<net::Request> jsonCall(const Client& cl, const base::Context& ctx, std::string_view method,
                                    const std::string& path, const json::Json* body) {
  // The body is serialised once here; without one, nullptr is passed and no Content-Type header is
  // set.
  auto req = TESS_TRY(cl.newRequest(ctx, method, path, body ? net::stringBody(body->dump()) : nullptr));
  if (body) net::setHeader(req.headers, "Content-Type", "application/json");
  return req;
}

// Builds the request with jsonCall, sends it and decodes the answer into a default-constructed T;
// body defaults to none, so GET and DELETE callers leave it out.
template <class T>
base::Result<T> call(const Client& cl, const base::Context& ctx, std::string_view method, const std::string& path,
                     const json::Json* body = nullptr) {
  T answer;
  TESS_TRY_VOID(cl.send(TESS_TRY(jsonCall(cl, ctx, method, path, body)), answer));
  return answer;
}

}  // namespace

base::Result<std::vector<Engine>> serviceEngines(const base::Context& ctx, const Client& cl) {
  auto list = TESS_TRY(call<EngineList>(cl, ctx, "GET", "/cli/service-engines"));
  return std::move(list.engines);
}

base::Result<std::vector<Service>> listServices(const base::Context& ctx, const Client& cl, const std::string& url,
                                                const std::string& org) {
  // url may already carry its own query, as the one retiredServices passes does; org is added only
  // when non-empty.
  std::string full = org.empty() ? url : withQuery(url, "org=" + queryEscape(org));
  ServiceList list;
  TESS_TRY_VOID(cl.getJSON(ctx, full, list));
  return std::move(list.services);
}

base::Result<std::vector<Service>> retiredServices(const base::Context& ctx, const Client& cl,
                                                   const std::string& org) {
  auto list = TESS_TRY(listServices(ctx, cl, cl.base() + "/cli/services?retired=true", org));
  // A platform that ignores the query answers live services, which were never retired.
  for (auto& s : list)
    if (!s.retiredAt) return base::fail(errRetiredListingUnsupported);
  // An empty answer also ends here: with no services there is nothing to contradict the query.
  return list;
}

base::Result<Service> getService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                 const std::string& org) {
  // The base is empty because call<T> passes the path to newRequest, which places it below the
  // client's base.
  return call<Service>(cl, ctx, "GET", servicePath("", slug, org));
}

base::Result<Service> createService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                    const std::string& engine, const std::string& org) {
  Service created;
  // Empty organization and engine strings are sent as they are rather than left out.
  TESS_TRY_VOID(cl.postJSON(ctx, cl.base() + "/cli/services",
                            {{"engine", engine}, {"organization", org}, {"slug", slug}}, created));
  return created;
}

base::Result<Binding> bindService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                  const std::string& app, const std::string& org) {
  Binding b;
  // postJSON takes a full URL, hence cl.base() here where the call<T> paths use an empty base.
  TESS_TRY_VOID(cl.postJSON(ctx, servicePath(cl.base(), slug, org, "/bindings"), {{"application", app}}, b));
  return b;
}

base::Result<Unbinding> unbindService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                      const std::string& app, const std::string& org) {
  // The application is escaped as its own segment before becoming the suffix, since servicePath
  // leaves suffix untouched.
  return call<Unbinding>(cl, ctx, "DELETE", servicePath("", slug, org, "/bindings/" + pathEscape(app)));
}

base::Result<BindingMode> setBindingDatabaseMode(const base::Context& ctx, const Client& cl, const std::string& slug,
                                                 const std::string& app, const std::string& org,
                                                 const std::string& mode) {
  json::Json body = {{"databaseMode", mode}};
  // mode goes into the body as given; the answer carries the resulting databaseMode and
  // copiesDropped.
  return call<BindingMode>(cl, ctx, "PATCH", servicePath("", slug, org, "/bindings/" + pathEscape(app)), &body);
}

base::Result<CopyRefresh> refreshDatabaseCopy(const base::Context& ctx, const Client& cl, const std::string& slug,
                                              const std::string& app, const std::string& org,
                                              const std::string& deployment) {
  CopyRefresh r;
  // app is escaped before "/refresh" is appended, keeping a name with a slash in one segment, as
  // the test's web%2Fx case shows.
  TESS_TRY_VOID(cl.postJSON(ctx, servicePath(cl.base(), slug, org, "/bindings/" + pathEscape(app) + "/refresh"),
                            {{"deployment", deployment}}, r));
  return r;
}

base::Result<Destruction> destroyService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                         const std::string& org, bool force) {
  std::string path = servicePath("", slug, org);
  // force is added after servicePath has placed any org query, so with both, org comes first.
  if (force) path = withQuery(path, "force=true");
  return call<Destruction>(cl, ctx, "DELETE", path);
}

base::Result<Restoration> restoreService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                         const std::string& org) {
  // An empty JSON object rather than no body, so the POST carries "{}" with a JSON Content-Type.
  json::Json body = json::Json::object();
  return call<Restoration>(cl, ctx, "POST", servicePath("", slug, org, "/restore"), &body);
}

}  // namespace tess::client
