#include "tessclient/client/deployment_control.h"

#include "net/body.h"
#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

// Below the base URL.
std::string deploymentPath(const std::string& app, const std::string& deployment,
                           const std::string& suffix, const std::string& org) {
  std::string url = "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(deployment) +
                    "/" + suffix;
  return org.empty() ? url : withQuery(url, "org=" + queryEscape(org));
}

}  // namespace

Json ResizeRequest::json() const {
  Json j = Json::object();
  if (cpuNanos != 0) j["cpuNanos"] = cpuNanos;
  if (memoryBytes != 0) j["memoryBytes"] = memoryBytes;
  if (reset) j["reset"] = true;
  return j;
}

void from_json(const Json& j, Activation& v) {
  requireObject(j, "activation");
  readField(j, "name", v.name);
  readField(j, "id", v.id);
  readField(j, "sequence", v.sequence);
  readField(j, "status", v.status);
}

void from_json(const Json& j, TeardownRevision& v) {
  requireObject(j, "revision");
  readField(j, "id", v.id);
  readField(j, "sequence", v.sequence);
}

void from_json(const Json& j, Teardown& v) {
  requireObject(j, "teardown");
  readField(j, "name", v.name);
  readField(j, "revisions", v.revisions);
}

void from_json(const Json& j, ResizeChange& v) {
  requireObject(j, "change");
  readField(j, "from", v.from);
  readField(j, "to", v.to);
}

void from_json(const Json& j, ResizeRange& v) {
  requireObject(j, "range");
  readField(j, "min", v.min);
  readField(j, "max", v.max);
}

void from_json(const Json& j, ResizeBounds& v) {
  requireObject(j, "bounds");
  readField(j, "cpuNanos", v.cpuNanos);
  readField(j, "memoryBytes", v.memoryBytes);
}

void from_json(const Json& j, Resize& v) {
  requireObject(j, "resize");
  readField(j, "deployment", v.deployment);
  readField(j, "service", v.service);
  readField(j, "changed", v.changed);
  readField(j, "overridden", v.overridden);
  readField(j, "cpuNanos", v.cpuNanos);
  readField(j, "memoryBytes", v.memoryBytes);
  readField(j, "bounds", v.bounds);
}

template <class T>
base::Result<void> toggle(const base::Context& ctx, const Client& cl, const std::string& app,
                          const std::string& deployment, const std::string& org, const std::string& action,
                          T& answer) {
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", deploymentPath(app, deployment, action, org)));
  return cl.send(std::move(req), answer);
}

template base::Result<void> toggle<Activation>(const base::Context&, const Client&, const std::string&,
                                               const std::string&, const std::string&, const std::string&,
                                               Activation&);
template base::Result<void> toggle<Teardown>(const base::Context&, const Client&, const std::string&,
                                             const std::string&, const std::string&, const std::string&, Teardown&);

base::Result<Activation> activate(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& deployment, const std::string& org) {
  Activation a;
  TESS_TRY_VOID(toggle(ctx, cl, app, deployment, org, "activate", a));
  return a;
}

base::Result<Teardown> stop(const base::Context& ctx, const Client& cl, const std::string& app,
                            const std::string& deployment, const std::string& org) {
  Teardown t;
  TESS_TRY_VOID(toggle(ctx, cl, app, deployment, org, "stop", t));
  return t;
}

base::Result<Resize> resizeService(const base::Context& ctx, const Client& cl, const std::string& app,
                                   const std::string& deployment, const std::string& service, const std::string& org,
                                   const ResizeRequest& request) {
  auto req = TESS_TRY(cl.newRequest(ctx, "POST",
                                     deploymentPath(app, deployment, "services/" + pathEscape(service) + "/resize", org),
                                     net::stringBody(request.json().dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  Resize r;
  TESS_TRY_VOID(cl.send(std::move(req), r));
  return r;
}

}  // namespace tess::client
