// A channel's manifest: the newest build published on it and one archive per
// platform, read from the release origin at /install/<channel>.json without a token,
// and taken only with a valid signature of the release key beside it
// (/install/<channel>.json.sig).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace tess::selfupdate {

struct Artifact {
  std::string os;
  std::string arch;
  std::string file;    // ".zip": a zip archive; anything else: gzip-compressed tar
  std::string shA256;  // hexadecimal, compared without regard to letter case
  int64_t size = 0;    // as published; a shorter download was cut short
  std::string url;
};

struct Manifest {
  std::string channel;
  std::string version;
  std::vector<Artifact> artifacts;
};

// Largest manifest read; anything past it is left unread.
inline constexpr size_t kMaxManifestBytes = size_t{1} << 20;

// Decodes a manifest: unknown keys are ignored, absent or null keys stay empty, and a
// value of the wrong type fails naming its key.
base::Result<Manifest> decodeManifest(std::string_view json);

// The manifest of one channel ("stable" or "dev") from the origin, once its
// signature has been verified against publicKeyPEM and it names that channel.
base::Result<Manifest> fetchManifest(const base::Context& ctx, const net::HttpClient& http, const std::string& origin,
                                     const std::string& channel, std::string_view publicKeyPEM);

// The first artifact for the platform, or null.
const Artifact* findArtifact(const Manifest& m, std::string_view os, std::string_view arch);

// "404 Not Found": the code and its standard reason phrase.
std::string statusLine(int status);

}  // namespace tess::selfupdate
