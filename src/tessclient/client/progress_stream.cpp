/*
 * Follows a revision's progress through followNDJSON, and separately reads a revision once. Each
 * stream line is decoded as a progress frame, and undecodable lines are dropped. An end frame
 * stops the stream with its reason, and a non-ping frame reaches onFrame only when carriesNews
 * finds something in it. ProgressOptions turns the caller's org and interrupt handling into the
 * stream's query.
 */
#include "tessclient/client/progress_stream.h"

#include "tessclient/client/client_decode.h"
#include "tessclient/client/ndjson_stream.h"

namespace tess::client {

namespace {

std::string revisionPath(const std::string& app, const std::string& revisionID) {
  return "/cli/applications/" + pathEscape(app) + "/deployments/" + pathEscape(revisionID);
}

// service is not checked, so a frame carrying only a service name, like {} or a frame of unknown
// keys, is dropped.
bool carriesNews(const ProgressFrame& f) {
  return !f.status.empty() || !f.line.empty() || f.failure || f.superseded || !f.endpoints.empty() ||
         !f.databases.empty();
}

}  // namespace

bool succeeded(const DeploymentStatus& s) { return s.word == "running"; }

bool terminal(const DeploymentStatus& s) {
  // Any status word outside these four, unknown ones included, counts as still in progress.
  return s.word == "running" || s.word == "failed" || s.word == "cancelled" || s.word == "rolled_back";
}

// Keys are added in the order onInterrupt, org, terminal, and terminal only alongside onInterrupt.
// For example, detach, local and hasTerminal true give onInterrupt=detach&org=local&terminal=1,
// while org alone gives org=local.
std::string ProgressOptions::query() const {
  std::string q;
  auto add = [&q](std::string_view key, std::string_view value) {
    if (!q.empty()) q += '&';
    q += key;
    q += '=';
    q += queryEscape(value);
  };
  if (!onInterrupt.empty()) add("onInterrupt", onInterrupt);
  if (!org.empty()) add("org", org);
  if (!onInterrupt.empty()) add("terminal", hasTerminal ? "1" : "0");
  return q;
}

base::Result<std::string> followProgress(const base::Context& ctx, const Client& cl, const std::string& app,
                                           const std::string& revisionID, const ProgressCallback& onFrame,
                                           const ProgressOptions& opts) {
  std::string url = cl.base() + revisionPath(app, revisionID) + "/progress";
  // No "?" is added when the options give an empty query.
  if (std::string q = opts.query(); !q.empty()) url += "?" + q;
  // The empty readContext makes read failures come back unwrapped.
  return followNDJSON(ctx, cl, std::move(url), maxProgressLine, "",
                      [&](std::string_view text) -> std::optional<std::string> {
                        auto frame = decodeProgressFrame(text);
                        if (!frame) return std::nullopt;
                        if (!frame->end.empty()) return frame->end;
                        // The frame is moved into the callback; it is not used afterwards.
                        if (!frame->ping && carriesNews(*frame)) onFrame(std::move(*frame));
                        return std::nullopt;
                      });
}

base::Result<client::Revision> readRevision(const base::Context& ctx, const Client& cl, const std::string& app,
                                        const std::string& revisionID, const std::string& org) {
  std::string url = cl.base() + revisionPath(app, revisionID);
  // An empty org sends no query.
  if (!org.empty()) url += "?org=" + queryEscape(org);
  client::Revision rev;
  TESS_TRY_VOID(cl.getJSON(ctx, url, rev));
  return rev;
}

}  // namespace tess::client
