// Live sync: files and deletions pushed into the running containers of a
// deployment's service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::client {

struct SyncResult {
  std::string deployment;
  std::string service;
  int64_t files = 0;
  int64_t deleted = 0;
  int64_t containers = 0;
  int64_t skipped = 0;
};

void from_json(const json::Json& j, SyncResult& v);

// POST .../deployments/{deployment}/services/{service}/sync?org=&root= with the tar
// as the body and the deletions as a JSON array in X-Tess-Delete.
base::Result<SyncResult> syncService(const base::Context& ctx, const Client& cl, const std::string& app,
                                     const std::string& deployment, const std::string& service,
                                     const std::string& root, const std::string& org, std::string tar,
                                     const std::vector<std::string>& deletes);

}  // namespace tess::client
