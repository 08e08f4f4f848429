/*
 * Opens one streaming GET with the client's bearer token and an NDJSON Accept header. It checks
 * the status, then reads trimmed lines until onLine returns a reason, the stream ends, or a read
 * fails. When the context is done, a failed send or read yields the empty result rather than an
 * error, so a caller sees no error for a stream it stopped itself.
 */
#include "tessclient/client/ndjson_stream.h"

#include "base/trim_space.h"

namespace tess::client {

base::Result<std::string> followNDJSON(const base::Context& ctx, const Client& cl, std::string url, size_t maxLine,
                                       std::string_view readContext,
                                       const std::function<std::optional<std::string>(std::string_view)>& onLine,
                                       bool* answered) {
  net::Request req;
  req.ctx = ctx;
  req.method = "GET";
  req.url = std::move(url);
  net::setHeader(req.headers, "Authorization", "Bearer " + cl.token());
  net::setHeader(req.headers, "Accept", "application/x-ndjson");

  auto sent = cl.pinged().send(std::move(req));
  if (!sent) {
    // A send that fails after ctx ended counts as cancellation, not an error.
    if (ctx.done()) return std::string();
    return base::fail(sent.error());
  }
  net::Response& res = **sent;
  if (res.status() < 200 || res.status() > 299) {
    // The error is built before the answer is closed.
    base::Error err = errorFrom(res);
    res.close();
    return base::fail(err);
  }
  // Set only after a 2xx status; on a refusal it stays as the caller left it.
  if (answered) *answered = true;
  for (;;) {
    auto line = res.readLine(maxLine);
    if (!line) {
      if (ctx.done()) return std::string();
      // An empty readContext returns the read error unwrapped; followProgress passes "".
      if (readContext.empty()) return base::fail(line.error());
      return base::fail(base::wrap(line.error(), std::string(readContext)));
    }
    // A successful read with no line is the stream's end, a close with no end frame.
    if (!*line) return std::string();
    std::string_view text = base::trimSpace(**line);
    // Lines that are blank after trimming never reach onLine.
    if (text.empty()) continue;
    if (auto end = onLine(text)) {
      // The answer is closed as soon as the caller has its reason, without reading further.
      res.close();
      return *end;
    }
  }
}

}  // namespace tess::client
