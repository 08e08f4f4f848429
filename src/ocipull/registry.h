// A client of the registry HTTP API (v2) for one repository: manifests and blobs,
// with anonymous, basic and bearer-token access. A 401 answer's challenge says
// which: "Basic" sends the credentials, "Bearer realm=...,service=...,scope=..."
// fetches a token from the realm (with the credentials when there are any) and
// retries with it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "ocipull/credentials.h"
#include "ocipull/reference.h"

namespace tess::ocipull {

inline constexpr std::string_view kOciIndex = "application/vnd.oci.image.index.v1+json";
inline constexpr std::string_view kOciManifest = "application/vnd.oci.image.manifest.v1+json";
inline constexpr std::string_view kDockerList = "application/vnd.docker.distribution.manifest.list.v2+json";
inline constexpr std::string_view kDockerManifest = "application/vnd.docker.distribution.manifest.v2+json";

struct Manifest {
  std::string mediaType;
  std::string digest;  // "sha256:<hex>" of the bytes
  std::string body;
};

// Whether the registry's credentials may go to the token service `realm` it named.
bool realmMayCarryCredentials(std::string_view realm, std::string_view registry);

// How long a registry may take to accept a connection, and to send the next byte.
inline constexpr base::Duration kRegistryConnectLimit = std::chrono::seconds(30);
inline constexpr base::Duration kRegistryStallLimit = std::chrono::seconds(30);

// A client bounded by those limits (stall: the silence allowed).
net::HttpClient registryClient(base::Duration stall = kRegistryStallLimit);

class Registry {
public:
  Registry(Reference ref, std::optional<Credentials> creds, net::HttpClient http = registryClient());

  // Called with the bytes of manifests and blobs received so far.
  void onProgress(std::function<void(int64_t)> progress) { progress_ = std::move(progress); }

  // The manifest or index named by `identifier` (a tag or digest). A digest
  // given is checked against the bytes received.
  base::Result<Manifest> manifest(const base::Context& ctx, const std::string& identifier);
  // Streams the blob into path, checking its digest and size; no more than size
  // bytes (and one to tell) are read.
  base::Result<void> blobToFile(const base::Context& ctx, const std::string& digest, int64_t size,
                                const std::string& path);

  const Reference& reference() const { return ref_; }

private:
  base::Result<std::unique_ptr<net::Response>> get(const base::Context& ctx, const std::string& path,
                                                   const std::string& accept);
  base::Result<void> authorize(const base::Context& ctx, const std::string& challenge);
  // A time-out worded for the registry; other errors as they are.
  base::Error failed(const base::Error& err) const;
  void received(size_t n);

  Reference ref_;
  std::optional<Credentials> creds_;
  net::HttpClient http_;
  std::string authorization_;  // the header value once known
  std::function<void(int64_t)> progress_;
  int64_t received_ = 0;
};

}  // namespace tess::ocipull
