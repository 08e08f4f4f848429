#include "tessclient/client/progress_stream.h"

#include "tessclient/client/ndjson_stream.h"

namespace tess::client {

namespace {

std::string revisionPath(const std::string& app, const std::string& revisionID) {
  return "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(revisionID);
}

bool carriesNews(const ProgressFrame& f) {
  return !f.Status.empty() || !f.Line.empty() || f.Failure || f.Superseded || !f.Endpoints.empty() ||
         !f.Databases.empty();
}

}  // namespace

bool Succeeded(const DeploymentStatus& s) { return s.word == "running"; }

bool Terminal(const DeploymentStatus& s) {
  return s.word == "running" || s.word == "failed" || s.word == "cancelled" || s.word == "rolled_back";
}

std::string ProgressOptions::query() const {
  std::string q;
  auto add = [&q](std::string_view key, std::string_view value) {
    if (!q.empty()) q += '&';
    q += key;
    q += '=';
    q += queryEscape(value);
  };
  if (!OnInterrupt.empty()) add("onInterrupt", OnInterrupt);
  if (!Org.empty()) add("org", Org);
  if (!OnInterrupt.empty()) add("terminal", HasTerminal ? "1" : "0");
  return q;
}

base::Result<std::string> FollowDeployment(const Client& cl, const base::Context& ctx, const std::string& app,
                                           const std::string& revisionID, const ProgressCallback& onFrame,
                                           const ProgressOptions& opts) {
  std::string url = cl.base() + revisionPath(app, revisionID) + "/progress";
  if (std::string q = opts.query(); !q.empty()) url += "?" + q;
  return followNDJSON(cl, ctx, std::move(url), maxProgressLine, "",
                      [&](std::string_view text) -> std::optional<std::string> {
                        auto frame = decodeProgressFrame(text);
                        if (!frame) return std::nullopt;
                        if (!frame->End.empty()) return frame->End;
                        if (!frame->Ping && carriesNews(*frame)) onFrame(std::move(*frame));
                        return std::nullopt;
                      });
}

base::Result<client::Revision> ReadRevision(const Client& cl, const base::Context& ctx, const std::string& app,
                                        const std::string& revisionID, const std::string& org) {
  std::string url = cl.base() + revisionPath(app, revisionID);
  if (!org.empty()) url += "?org=" + queryEscape(org);
  client::Revision rev;
  TESS_TRY_VOID(cl.getJSON(ctx, url, rev));
  return rev;
}

}  // namespace tess::client
