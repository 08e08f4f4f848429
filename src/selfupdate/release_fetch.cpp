/*
 * Sends one request and, while the origin answers 429 or a 5xx status with a nonzero wait, closes
 * that answer, waits, and sends again, up to kReleaseFetchAsks sends.
 */
#include "selfupdate/release_fetch.h"

#include "tessclient/client/api_error.h"

namespace tess::selfupdate {

base::Result<std::unique_ptr<net::Response>> fetchRelease(const base::Context& ctx, const net::HttpClient& http,
                                                          const net::Request& req) {
  for (int ask = 1;; ++ask) {
    auto sent = http.send(req);
    // A transport failure, or the answer to the last allowed send, is returned as is, whatever its
    // status.
    if (!sent || ask == kReleaseFetchAsks) return sent;
    net::Response& resp = **sent;
    int status = resp.status();
    // Only 429 and 5xx statuses are retried; a 404, for example, returns at once.
    if (status != 429 && status < 500) return sent;
    auto header = resp.header("Retry-After");
    base::Duration wait =
        client::retryWait(client::parseRetryAfter(header ? std::optional<std::string_view>(*header) : std::nullopt));
    // A zero wait from retryWait ends the retries and returns the busy answer itself.
    if (wait == base::Duration::zero()) return sent;
    resp.close();
    // A cancel during the wait shows in the next send's failure.
    ctx.waitFor(wait);
  }
}

}  // namespace tess::selfupdate
