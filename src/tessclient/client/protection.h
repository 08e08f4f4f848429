// The access gate in front of a deployment's public endpoints.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

struct ProtectionUpdateResult {
  client::Protection protection;
  // Non-empty only when the platform minted a new gate token; shown once, never kept.
  std::string accessGateToken;
};

// A request whose JSON body is {mode, username?, password?}, empty values left out.
base::Result<net::Request> newProtectionRequest(const base::Context& ctx, const Client& cl, std::string_view method,
                                                std::string_view path, const std::string& mode,
                                                const std::string& username, const std::string& password);

// PATCH /cli/applications/{app}/deployments/{deployment}/protection (?org=).
base::Result<ProtectionUpdateResult> updateDeploymentProtection(const base::Context& ctx, const Client& cl,
                                                                const std::string& app, const std::string& deployment,
                                                                const std::string& org, const std::string& mode,
                                                                const std::string& username,
                                                                const std::string& password);

}  // namespace tess::client
