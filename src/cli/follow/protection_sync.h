// Bringing a deployment's access gate in line with the project file's `protection`
// section, before each upload.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/project.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::cli {

class Environment;

// Does nothing without a declared mode or without an application record (a platform
// without the pre-upload API). A newly minted gate token is printed once, never kept.
base::Result<void> syncProtection(const base::Context& ctx, Environment& env, const client::Client& cl,
                                  const std::optional<client::Application>& app, const std::string& deployment,
                                  const std::optional<config::ProtectionConfig>& declared);

}  // namespace tess::cli
