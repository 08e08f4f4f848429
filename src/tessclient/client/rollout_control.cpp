/*
 * Sends the cancel and detach actions for a revision and decodes their answers. Both go through
 * one template that builds POST .../deployments/{revision}/{action}. It escapes app and revision
 * and adds an org query only when org is non-empty. It then lets Client::send decode the body into
 * the answer type.
 */
#include "tessclient/client/rollout_control.h"

#include "tessclient/client/client_decode.h"

namespace tess::client {

namespace {

template <class T>
base::Result<T> postRevisionAction(const Client& cl, const base::Context& ctx, const std::string& app,
                                   const std::string& revisionID, const std::string& org, std::string_view action) {
  // The trailing '/' lets the action be appended unescaped; only the fixed names "cancel" and
  // "detach" are passed in.
  std::string path = "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(revisionID) + "/";
  path += action;
  if (!org.empty()) path = withQuery(path, "org=" + queryEscape(org));
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", path));
  T answer;
  // A send or decode failure returns the error early, so a partly filled answer is never handed
  // back.
  TESS_TRY_VOID(cl.send(std::move(req), answer));
  return answer;
}

}  // namespace

void from_json(const json::Json& j, Cancellation& v) {
  json::requireObject(j, "cancellation");
  json::readField(j, "id", v.id);
  json::readField(j, "sequence", v.sequence);
  json::readField(j, "status", v.status);
  json::readField(j, "statusReason", v.statusReason);
}

void from_json(const json::Json& j, Detachment& v) {
  json::requireObject(j, "detachment");
  json::readField(j, "id", v.id);
  json::readField(j, "sequence", v.sequence);
  json::readField(j, "detached", v.detached);
}

base::Result<Cancellation> cancelDeployment(const base::Context& ctx, const Client& cl, const std::string& app,
                                            const std::string& revisionID, const std::string& org) {
  return postRevisionAction<Cancellation>(cl, ctx, app, revisionID, org, "cancel");
}

base::Result<Detachment> detachDeployment(const base::Context& ctx, const Client& cl, const std::string& app,
                                          const std::string& revisionID, const std::string& org) {
  return postRevisionAction<Detachment>(cl, ctx, app, revisionID, org, "detach");
}

}  // namespace tess::client
