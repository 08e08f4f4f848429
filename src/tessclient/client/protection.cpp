/*
 * Builds and sends the PATCH that changes a deployment's access gate, and decodes the answer into
 * the new protection and any freshly minted gate token. updateDeploymentProtection escapes app and
 * deployment into the path and adds an org query only when org is non-empty. It gets the JSON body
 * from newProtectionRequest and lets Client::send decode the reply into ProtectionResponse.
 */
#include "tessclient/client/protection.h"

#include <nlohmann/json.hpp>

#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

// Wire shape of the answer: the gate token sits beside the protection record rather than inside
// it.
struct ProtectionResponse {
  std::string accessGateToken;
  client::Protection protection;
};

// A non-object answer is rejected before either key is read.
void from_json(const json::Json& j, ProtectionResponse& v) {
  json::requireObject(j, "protection response");
  json::readField(j, "accessGateToken", v.accessGateToken);
  json::readField(j, "protection", v.protection);
}

}  // namespace

base::Result<net::Request> newProtectionRequest(const base::Context& ctx, const Client& cl, std::string_view method,
                                                std::string_view path, const std::string& mode,
                                                const std::string& username, const std::string& password) {
  // ordered_json keeps insertion order, so mode is always the first key in the body.
  nlohmann::ordered_json body{{"mode", mode}};
  // Empty username or password are left out rather than sent as empty strings; mode alone gives a
  // body with just the mode key.
  if (!username.empty()) body["username"] = username;
  if (!password.empty()) body["password"] = password;
  auto req = TESS_TRY(cl.newRequest(ctx, method, path, net::stringBody(body.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  return req;
}

base::Result<ProtectionUpdateResult> updateDeploymentProtection(const base::Context& ctx, const Client& cl,
                                                                const std::string& app, const std::string& deployment,
                                                                const std::string& org, const std::string& mode,
                                                                const std::string& username,
                                                                const std::string& password) {
  std::string path = "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(deployment) + "/protection";
  if (!org.empty()) path = withQuery(path, "org=" + queryEscape(org));
  ProtectionResponse answer;
  // The inner TESS_TRY returns early if the request cannot be built, the outer one if sending or
  // decoding fails, so answer is read only after a successful send.
  TESS_TRY_VOID(cl.send(TESS_TRY(newProtectionRequest(ctx, cl, "PATCH", path, mode, username, password)), answer));
  return ProtectionUpdateResult{answer.protection, answer.accessGateToken};
}

}  // namespace tess::client
