/*
 * Builds a service's log stream address and follows it through followNDJSON, decoding each line as
 * a log frame. Lines that do not decode are skipped. A frame with an end reason stops the stream
 * with that reason, and only non-ping frames with a non-empty line reach onLine.
 */
#include "tessclient/client/logs_stream.h"

#include "tessclient/client/ndjson_stream.h"

namespace tess::client {

std::string logsTarget(const std::string& app, const std::string& service, const std::string& org, int tail) {
  // The target always ends in a query because tail is always sent. For example, shop, web, local
  // and 100 give /cli/applications/shop/services/web/logs?org=local&tail=100.
  std::string target = "/cli/applications/" + pathEscape(app) + "/services/" + pathEscape(service) + "/logs?";
  if (!org.empty()) target += "org=" + queryEscape(org) + "&";
  return target + "tail=" + std::to_string(tail);
}

base::Result<std::string> followLogs(const base::Context& ctx, const Client& cl, const std::string& app,
                                     const std::string& service,
                                     const std::function<void(const std::string&)>& onLine, const std::string& org,
                                     int tail, bool* answered) {
  // Read failures are wrapped with "read the log stream".
  return followNDJSON(ctx, cl, cl.base() + logsTarget(app, service, org, tail), maxLogLine, "read the log stream",
                      [&](std::string_view text) -> std::optional<std::string> {
                        auto frame = decodeLogFrame(text);
                        if (!frame) return std::nullopt;
                        // An end frame wins even if it also carries a line; that line is not
                        // delivered.
                        if (!frame->end.empty()) return frame->end;
                        if (!frame->ping && !frame->line.empty()) onLine(frame->line);
                        return std::nullopt;
                      },
                      answered);
}

}  // namespace tess::client
