// One GET of a release file (a manifest, its signature, an archive). A busy origin
// that answers with a Retry-After is asked again after that wait, a few times; the
// last answer, whatever it is, goes to the caller.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace tess::selfupdate {

inline constexpr int kReleaseFetchAsks = 3;

base::Result<std::unique_ptr<net::Response>> fetchRelease(const base::Context& ctx, const net::HttpClient& http,
                                                          const net::Request& req);

}  // namespace tess::selfupdate
