#include "tessclient/client/deployment_control.h"

#include "net/body.h"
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
  if (CPUNanos != 0) j["cpuNanos"] = CPUNanos;
  if (MemoryBytes != 0) j["memoryBytes"] = MemoryBytes;
  if (Reset) j["reset"] = true;
  return j;
}

void from_json(const Json& j, Activation& v) {
  requireObject(j, "activation");
  readField(j, "name", v.Name);
  readField(j, "id", v.ID);
  readField(j, "sequence", v.Sequence);
  readField(j, "status", v.Status);
}

void from_json(const Json& j, TeardownRevision& v) {
  requireObject(j, "revision");
  readField(j, "id", v.ID);
  readField(j, "sequence", v.Sequence);
}

void from_json(const Json& j, Teardown& v) {
  requireObject(j, "teardown");
  readField(j, "name", v.Name);
  readField(j, "revisions", v.Revisions);
}

void from_json(const Json& j, ResizeChange& v) {
  requireObject(j, "change");
  readField(j, "from", v.From);
  readField(j, "to", v.To);
}

void from_json(const Json& j, ResizeRange& v) {
  requireObject(j, "range");
  readField(j, "min", v.Min);
  readField(j, "max", v.Max);
}

void from_json(const Json& j, ResizeBounds& v) {
  requireObject(j, "bounds");
  readField(j, "cpuNanos", v.CPUNanos);
  readField(j, "memoryBytes", v.MemoryBytes);
}

void from_json(const Json& j, Resize& v) {
  requireObject(j, "resize");
  readField(j, "deployment", v.Deployment);
  readField(j, "service", v.Service);
  readField(j, "changed", v.Changed);
  readField(j, "overridden", v.Overridden);
  readField(j, "cpuNanos", v.CPUNanos);
  readField(j, "memoryBytes", v.MemoryBytes);
  readField(j, "bounds", v.Bounds);
}

template <class T>
base::Result<void> toggle(const Client& cl, const base::Context& ctx, const std::string& app,
                          const std::string& deployment, const std::string& org, const std::string& action,
                          T& answer) {
  auto req = TESS_TRY(cl.NewRequest(ctx, "POST", deploymentPath(app, deployment, action, org)));
  return cl.Do(std::move(req), answer);
}

template base::Result<void> toggle<Activation>(const Client&, const base::Context&, const std::string&,
                                               const std::string&, const std::string&, const std::string&,
                                               Activation&);
template base::Result<void> toggle<Teardown>(const Client&, const base::Context&, const std::string&,
                                             const std::string&, const std::string&, const std::string&, Teardown&);

base::Result<Activation> Activate(const Client& cl, const base::Context& ctx, const std::string& app,
                                  const std::string& deployment, const std::string& org) {
  Activation a;
  TESS_TRY_VOID(toggle(cl, ctx, app, deployment, org, "activate", a));
  return a;
}

base::Result<Teardown> Stop(const Client& cl, const base::Context& ctx, const std::string& app,
                            const std::string& deployment, const std::string& org) {
  Teardown t;
  TESS_TRY_VOID(toggle(cl, ctx, app, deployment, org, "stop", t));
  return t;
}

base::Result<Resize> ResizeService(const Client& cl, const base::Context& ctx, const std::string& app,
                                   const std::string& deployment, const std::string& service, const std::string& org,
                                   const ResizeRequest& request) {
  auto req = TESS_TRY(cl.NewRequest(ctx, "POST",
                                     deploymentPath(app, deployment, "services/" + pathEscape(service) + "/resize", org),
                                     net::stringBody(request.json().dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  Resize r;
  TESS_TRY_VOID(cl.Do(std::move(req), r));
  return r;
}

}  // namespace tess::client
