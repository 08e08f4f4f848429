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
  std::string ID;
  int64_t Sequence = 0;
  DeploymentStatus Status;
  std::string StatusReason;
};

// The answer to a detach request.
struct Detachment {
  std::string ID;
  int64_t Sequence = 0;
  bool Detached = false;
};

void from_json(const Json& j, Cancellation& v);
void from_json(const Json& j, Detachment& v);

// org may be empty.
base::Result<Cancellation> CancelDeployment(const Client& cl, const base::Context& ctx, const std::string& app,
                                            const std::string& revisionID, const std::string& org);
base::Result<Detachment> DetachDeployment(const Client& cl, const base::Context& ctx, const std::string& app,
                                          const std::string& revisionID, const std::string& org);

}  // namespace tess::client
