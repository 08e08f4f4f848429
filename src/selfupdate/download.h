// Fetching a release archive and checking it against the SHA-256 its manifest
// publishes, before anything on disk is touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "selfupdate/manifest.h"

namespace tess::selfupdate {

// Largest archive read; a longer answer is cut there, and its hash then fails.
inline constexpr size_t kMaxArchiveBytes = size_t{256} << 20;

// The archive's bytes, verified.
base::Result<std::string> downloadArtifact(const base::Context& ctx, const net::HttpClient& http,
                                           const Artifact& artifact);

}  // namespace tess::selfupdate
