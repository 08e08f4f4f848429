// tess start and tess stop: a deployment switched on again or off.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::cli {

class Environment;

struct ToggleTarget {
  std::string app;
  std::string deployment;
  client::Client cl;
};

// The application, the deployment (the argument first, else the project file or the
// branch), the client, in that order.
base::Result<ToggleTarget> resolveToggle(Environment& env, const std::optional<std::string>& appFlag,
                                         const std::optional<std::string>& deploymentArg);
// word is "start" or "stop"; the top-up link is made as standard error shows it.
base::Error explainToggleFailure(const Environment& env, const base::Error& err, const std::string& word);

}  // namespace tess::cli
