// Stopping a revision's rollout, or telling the platform no terminal watches it any
// more.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

// The answer to a cancel request.
struct Cancellation {
  std::string id;
  int64_t sequence = 0;
  DeploymentStatus status;
  std::string statusReason;
};

// The answer to a detach request.
struct Detachment {
  std::string id;
  int64_t sequence = 0;
  bool detached = false;
};

void from_json(const json::Json& j, Cancellation& v);
void from_json(const json::Json& j, Detachment& v);

// org may be empty.
base::Result<Cancellation> cancelDeployment(const base::Context& ctx, const Client& cl, const std::string& app,
                                            const std::string& revisionID, const std::string& org);
base::Result<Detachment> detachDeployment(const base::Context& ctx, const Client& cl, const std::string& app,
                                          const std::string& revisionID, const std::string& org);

}  // namespace tess::client
