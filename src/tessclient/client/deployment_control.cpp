/*
 * Starts and stops a deployment and resizes one of its services through the shared Client. Each
 * call builds a path under /cli/applications/{app}/deployments/{deployment}, with escaped segments
 * and an org query added only when org is set. It then POSTs and decodes the answer with the
 * from_json functions defined here. Start and stop share the body-less toggle template, which is
 * instantiated here for Activation and Teardown. Resize alone sends a JSON body, built from a
 * ResizeRequest.
 */
#include "tessclient/client/deployment_control.h"

#include "net/body.h"
#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

// Below the base URL.
std::string deploymentPath(const std::string& app, const std::string& deployment,
                           const std::string& suffix, const std::string& org) {
  // App and deployment are each escaped as one segment, but the suffix is appended as is, so
  // callers must escape anything inside it themselves. For example, app "shop", deployment "main"
  // and suffix "stop" give /cli/applications/shop/deployments/main/stop.
  std::string url = "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(deployment) +
                    "/" + suffix;
  // An empty org adds no query at all. Otherwise "org=" and the escaped value are appended with
  // "?", since the path built above never carries a query.
  return org.empty() ? url : withQuery(url, "org=" + queryEscape(org));
}

}  // namespace

json::Json ResizeRequest::json() const {
  json::Json j = json::Json::object();
  // Zero means "not asked for", so an explicit zero can never be sent. A default request
  // serializes to {}, and reset appears only when it is true.
  if (cpuNanos != 0) j["cpuNanos"] = cpuNanos;
  if (memoryBytes != 0) j["memoryBytes"] = memoryBytes;
  if (reset) j["reset"] = true;
  return j;
}

// Each decoder first checks that the value is an object, naming the record for the error, and then
// reads its fields by their wire names.
void from_json(const json::Json& j, Activation& v) {
  json::requireObject(j, "activation");
  json::readField(j, "name", v.name);
  json::readField(j, "id", v.id);
  json::readField(j, "sequence", v.sequence);
  json::readField(j, "status", v.status);
}

void from_json(const json::Json& j, TeardownRevision& v) {
  json::requireObject(j, "revision");
  json::readField(j, "id", v.id);
  json::readField(j, "sequence", v.sequence);
}

void from_json(const json::Json& j, Teardown& v) {
  json::requireObject(j, "teardown");
  json::readField(j, "name", v.name);
  // The revisions list is read element by element through the TeardownRevision decoder above.
  json::readField(j, "revisions", v.revisions);
}

void from_json(const json::Json& j, ResizeChange& v) {
  json::requireObject(j, "change");
  // The from and to values land in optionals; an empty one stands for an unlimited value rather
  // than zero.
  json::readField(j, "from", v.from);
  json::readField(j, "to", v.to);
}

void from_json(const json::Json& j, ResizeRange& v) {
  json::requireObject(j, "range");
  json::readField(j, "min", v.min);
  json::readField(j, "max", v.max);
}

void from_json(const json::Json& j, ResizeBounds& v) {
  json::requireObject(j, "bounds");
  json::readField(j, "cpuNanos", v.cpuNanos);
  json::readField(j, "memoryBytes", v.memoryBytes);
}

void from_json(const json::Json& j, Resize& v) {
  json::requireObject(j, "resize");
  json::readField(j, "deployment", v.deployment);
  json::readField(j, "service", v.service);
  json::readField(j, "changed", v.changed);
  json::readField(j, "overridden", v.overridden);
  json::readField(j, "cpuNanos", v.cpuNanos);
  json::readField(j, "memoryBytes", v.memoryBytes);
  // The nested changes and bounds are read through the ResizeChange and ResizeBounds decoders
  // above.
  json::readField(j, "bounds", v.bounds);
}

// The answer is an out-parameter so that one body serves both record types. No body or
// Content-Type is sent, and send both performs the request and decodes the reply into answer.
template <class T>
base::Result<void> toggle(const base::Context& ctx, const Client& cl, const std::string& app,
                          const std::string& deployment, const std::string& org, const std::string& action,
                          T& answer) {
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", deploymentPath(app, deployment, action, org)));
  return cl.send(std::move(req), answer);
}

// The template is defined only in this file, so these two explicit instantiations are what other
// files can call.
template base::Result<void> toggle<Activation>(const base::Context&, const Client&, const std::string&,
                                               const std::string&, const std::string&, const std::string&,
                                               Activation&);
template base::Result<void> toggle<Teardown>(const base::Context&, const Client&, const std::string&,
                                             const std::string&, const std::string&, const std::string&, Teardown&);

base::Result<Activation> activate(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& deployment, const std::string& org) {
  Activation a;
  // The "activate" action posts with no body. An error returns early through TESS_TRY_VOID, so a
  // default Activation is never handed back on failure.
  TESS_TRY_VOID(toggle(ctx, cl, app, deployment, org, "activate", a));
  return a;
}

base::Result<Teardown> stop(const base::Context& ctx, const Client& cl, const std::string& app,
                            const std::string& deployment, const std::string& org) {
  Teardown t;
  // The "stop" action answers with the deployment name and the revisions it took down.
  TESS_TRY_VOID(toggle(ctx, cl, app, deployment, org, "stop", t));
  return t;
}

base::Result<Resize> resizeService(const base::Context& ctx, const Client& cl, const std::string& app,
                                   const std::string& deployment, const std::string& service, const std::string& org,
                                   const ResizeRequest& request) {
  // The service is escaped here because deploymentPath appends its suffix unescaped. The body is
  // request.json(), so cpuNanos 500000000 with memoryBytes 0 is sent as {"cpuNanos":500000000}.
  auto req = TESS_TRY(cl.newRequest(ctx, "POST",
                                     deploymentPath(app, deployment, "services/" + pathEscape(service) + "/resize", org),
                                     net::stringBody(request.json().dump())));
  // Unlike toggle, this request carries a JSON body, so its type is declared.
  net::setHeader(req.headers, "Content-Type", "application/json");
  Resize r;
  TESS_TRY_VOID(cl.send(std::move(req), r));
  return r;
}

}  // namespace tess::client
