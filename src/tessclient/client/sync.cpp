/*
 * Decodes sync answers and sends one sync batch: the tar archive is the request body, the deleted
 * paths travel as a JSON array in the X-Tess-Delete header, and the organization and root go in
 * the query.
 */
#include "tessclient/client/sync.h"

#include "net/body.h"
#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

void from_json(const json::Json& j, SyncResult& v) {
  json::requireObject(j, "sync result");
  json::readField(j, "deployment", v.deployment);
  json::readField(j, "service", v.service);
  json::readField(j, "files", v.files);
  json::readField(j, "deleted", v.deleted);
  json::readField(j, "containers", v.containers);
  json::readField(j, "skipped", v.skipped);
}

base::Result<SyncResult> syncService(const base::Context& ctx, const Client& cl, const std::string& app,
                                     const std::string& deployment, const std::string& service,
                                     const std::string& root, const std::string& org, std::string tar,
                                     const std::vector<std::string>& deletes) {
  // The header is built before any request exists, so a name the JSON library rejects fails the
  // batch and nothing reaches the server, as the test checks.
  json::Json del = json::Json::array();
  for (const auto& d : deletes) del.push_back(d);
  std::string header;
  try {
    header = del.dump();
  } catch (const json::Json::exception&) {
    // A file name in another encoding than UTF-8 cannot be named in JSON.
    return base::failf("sync {}: a deleted path is not valid UTF-8 and cannot be sent", service);
  }
  // org, when given, comes first and root always follows, even when empty; with org "acme" the
  // query starts "org=acme&root=".
  std::string query = (org.empty() ? "" : "org=" + queryEscape(org) + "&") + "root=" + queryEscape(root);
  std::string path = "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(deployment) +
                     "/services/" + pathEscape(service) + "/sync?" + query;
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", path, net::stringBody(std::move(tar))));
  net::setHeader(req.headers, "Content-Type", "application/x-tar");
  net::setHeader(req.headers, "X-Tess-Delete", header);
  SyncResult r;
  TESS_TRY_VOID(cl.send(std::move(req), r));
  return r;
}

}  // namespace tess::client
