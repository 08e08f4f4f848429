// Image references as the container tools write them: [registry/]repository
// [:tag][@digest], with Docker Hub's defaults (registry "docker.io", the "library/"
// namespace for single names, tag "latest" when neither tag nor digest is given).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::ocipull {

struct Reference {
  std::string registry;    // "docker.io" for Docker Hub
  std::string repository;  // "library/nginx"
  std::string tag;         // empty only when a digest is given
  std::string digest;      // "sha256:..." or empty

  // What the registry API is asked for: the digest when there is one, else the tag.
  std::string identifier() const { return digest.empty() ? tag : digest; }
  // "https://registry-1.docker.io", or plain http for a registry on this machine.
  std::string baseURL() const;
  bool operator==(const Reference&) const = default;
};

base::Result<Reference> parseReference(std::string_view ref);

}  // namespace tess::ocipull
