// Secret values are read on this machine and travel beside the document, never in it.
#pragma once

#include "bundle/bundle.h"
#include "bundle/configs.h"
#include "compose/project.h"

namespace tess::bundle {

// The values of the secrets each service mounts at run time; external ones are the
// platform's to supply.
base::Result<std::vector<MountSecret>> mountSecrets(const compose::Project& p);

// The values of one service's build secrets, sorted by id.
base::Result<std::vector<Secret>> buildSecrets(const compose::Project& p, const std::string& service);

// A secret's value from its environment variable, else its file (relative to projectDir).
base::Result<std::string> resolveSecretValue(const std::string& name, const std::string& projectDir,
                                             const compose::Node& decl, const Environment& env);

}  // namespace tess::bundle
