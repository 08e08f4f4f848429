// Registry credentials from the container-engine client's configuration:
// $DOCKER_CONFIG/config.json (else ~/.docker/config.json), its "auths" entries and
// the credential helpers it names (docker-credential-<name> get).
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tess::ocipull {

struct Credentials {
  std::string username;
  std::string password;  // or an identity token when username is "<token>"
};

// None when the configuration has nothing for the registry (or there is no
// configuration); an error when it exists but cannot be read or a helper fails.
base::Result<std::optional<Credentials>> lookupCredentials(const base::Context& ctx, const std::string& registry);

}  // namespace tess::ocipull
