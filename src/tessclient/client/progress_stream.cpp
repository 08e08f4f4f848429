#include "tessclient/client/progress_stream.h"

#include <cctype>

namespace tess::client {

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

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
  net::Request req;
  req.ctx = ctx;
  req.method = "GET";
  req.url = cl.base() + revisionPath(app, revisionID) + "/progress";
  if (std::string q = opts.query(); !q.empty()) req.url += "?" + q;
  net::setHeader(req.headers, "Authorization", "Bearer " + cl.token());
  net::setHeader(req.headers, "Accept", "application/x-ndjson");

  auto sent = cl.streaming().send(std::move(req));
  if (!sent) {
    if (ctx.done()) return std::string();
    return base::fail(sent.error());
  }
  net::Response& res = **sent;
  if (res.status() < 200 || res.status() > 299) {
    base::Error err = errorFrom(res);
    res.close();
    return base::fail(err);
  }
  for (;;) {
    auto line = res.readLine(maxProgressLine);
    if (!line) {
      if (ctx.done()) return std::string();
      return base::fail(line.error());
    }
    if (!*line) return std::string();
    std::string_view text = trimSpace(**line);
    if (text.empty()) continue;
    auto frame = decodeProgressFrame(text);
    if (!frame) continue;
    if (!frame->End.empty()) {
      res.close();
      return frame->End;
    }
    if (frame->Ping || !carriesNews(*frame)) continue;
    onFrame(std::move(*frame));
  }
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
