#include "tessclient/client/logs_stream.h"

#include "base/trim_space.h"

namespace tess::client {

std::string logsTarget(const std::string& app, const std::string& service, const std::string& org, int tail) {
  std::string target = "/cli/applications/" + pathEscape(app) + "/services/" + pathEscape(service) + "/logs?";
  if (!org.empty()) target += "org=" + queryEscape(org) + "&";
  return target + "tail=" + std::to_string(tail);
}

base::Result<std::string> FollowLogs(const Client& cl, const base::Context& ctx, const std::string& app,
                                     const std::string& service,
                                     const std::function<void(const std::string&)>& onLine, const std::string& org,
                                     int tail) {
  net::Request req;
  req.ctx = ctx;
  req.method = "GET";
  req.url = cl.base() + logsTarget(app, service, org, tail);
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
    auto line = res.readLine(maxLogLine);
    if (!line) {
      if (ctx.done()) return std::string();
      return base::fail(base::wrap(line.error(), "read the log stream"));
    }
    if (!*line) return std::string();
    std::string_view text = base::trimSpace(**line);
    if (text.empty()) continue;
    auto frame = decodeLogFrame(text);
    if (!frame) continue;
    if (!frame->End.empty()) {
      res.close();
      return frame->End;
    }
    if (frame->Ping || frame->Line.empty()) continue;
    onLine(frame->Line);
  }
}

}  // namespace tess::client
