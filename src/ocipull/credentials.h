// Registry credentials from the container-engine client's configuration:
// $DOCKER_CONFIG/config.json (else ~/.docker/config.json), its "auths" entries and
// the credential helpers it names (docker-credential-<name> get).
#pragma once

#include <functional>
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
// A helper the configuration names but that is not installed is passed over:
// `warn` hears of it (once per helper and process) and the pull goes on without
// credentials, as public images need none.
base::Result<std::optional<Credentials>> lookupCredentials(
    const base::Context& ctx, const std::string& registry,
    const std::function<void(const std::string&)>& warn = {});

}  // namespace tess::ocipull
