// tess start and tess stop: a deployment switched on again or off.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::cli {

class Command;

struct ToggleTarget {
  std::string app;
  std::string deployment;
  client::Client cl;
};

// The application, the deployment (the argument first), the token, in that order.
base::Result<ToggleTarget> resolveToggle(Command& cmd, const std::string& appFlag,
                                         const std::vector<std::string>& args);
// word is "start" or "stop"; billingFd is the stream the top-up link is shown on.
base::Error explainToggleFailure(const base::Error& err, const std::string& word, int billingFd);

}  // namespace tess::cli
