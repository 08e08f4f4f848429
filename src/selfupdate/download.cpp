/*
 * Downloads one release artifact and returns its bytes only after the URL scheme, the status, the
 * published size and the manifest's SHA-256 all check out. Every failure is returned as an error
 * worded with the artifact's file name.
 */
#include "selfupdate/download.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "archive/sha256.h"
#include "base/ascii_case.h"
#include "net/url_host.h"
#include "selfupdate/release_fetch.h"

namespace tess::selfupdate {

base::Result<std::string> downloadArtifact(const base::Context& ctx, const net::HttpClient& http,
                                           const Artifact& artifact) {
  if (!net::isHTTPSOrLoopback(artifact.url))
    return base::failf("refusing to download {} from {}: releases come over https only (plain http only from a "
                       "loopback address)",
                       artifact.file, artifact.url);
  net::Request req;
  req.ctx = ctx;
  req.url = artifact.url;
  auto sent = fetchRelease(ctx, http, req);
  if (!sent) return base::fail(base::wrapf(sent.error(), "downloading {}", artifact.file));
  net::Response& resp = **sent;
  if (resp.status() != 200) {
    // The response is closed on each path once its status or body has been used.
    resp.close();
    return base::failf("downloading {}: {}", artifact.file, statusLine(resp.status()));
  }
  auto body = resp.readAll(kMaxArchiveBytes);
  resp.close();
  if (!body) return base::fail(base::wrapf(body.error(), "downloading {}", artifact.file));

  // A connection closed early can look like a whole answer: the published size tells.
  if (artifact.size > 0 && int64_t(body->size()) < artifact.size)
    return base::failf("downloading {}: download cut short ({} of {} bytes) — nothing was replaced", artifact.file,
                       body->size(), artifact.size);
  // By here, a body shorter than a positive published size has failed; a longer one, or any body
  // when size is 0, is judged by the hash alone.
  std::string got = archive::sha256Hex(*body);
  // Only the manifest's digest is lowercased for the comparison, while the message quotes it as
  // published.
  if (got != base::lower(artifact.shA256))
    return base::failf("checksum mismatch on {}: the manifest says {}, the download hashes to {} — nothing was replaced",
                       artifact.file, artifact.shA256, got);
  return body;
}

}  // namespace tess::selfupdate
