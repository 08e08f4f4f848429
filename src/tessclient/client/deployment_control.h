// Switching a deployment on and off, and resizing one of its running services.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

// The revision a start put back up.
struct Activation {
  std::string name;
  std::string id;
  int64_t sequence = 0;
  DeploymentStatus status;
};

struct TeardownRevision {
  std::string id;
  int64_t sequence = 0;
};

struct Teardown {
  std::string name;
  std::vector<TeardownRevision> revisions;
};

// A value before and after; none means unlimited.
struct ResizeChange {
  std::optional<int64_t> from;
  std::optional<int64_t> to;
};

struct ResizeRange {
  int64_t min = 0;
  int64_t max = 0;
};

struct ResizeBounds {
  ResizeRange cpuNanos;
  ResizeRange memoryBytes;
};

struct Resize {
  std::string deployment;
  std::string service;
  bool changed = false;
  bool overridden = false;
  ResizeChange cpuNanos;
  ResizeChange memoryBytes;
  ResizeBounds bounds;
};

// What a resize asks for; zero values are left out of the body.
struct ResizeRequest {
  int64_t cpuNanos = 0;
  int64_t memoryBytes = 0;
  bool reset = false;

  json::Json json() const;
};

void from_json(const json::Json& j, Activation& v);
void from_json(const json::Json& j, TeardownRevision& v);
void from_json(const json::Json& j, Teardown& v);
void from_json(const json::Json& j, ResizeChange& v);
void from_json(const json::Json& j, ResizeRange& v);
void from_json(const json::Json& j, ResizeBounds& v);
void from_json(const json::Json& j, Resize& v);

// POST /cli/applications/{app}/deployments/{deployment}/{action} (?org=) with no body,
// decoding the answer into `answer`.
template <class T>
base::Result<void> toggle(const base::Context& ctx, const Client& cl, const std::string& app,
                          const std::string& deployment, const std::string& org, const std::string& action,
                          T& answer);
base::Result<Activation> activate(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& deployment, const std::string& org);
base::Result<Teardown> stop(const base::Context& ctx, const Client& cl, const std::string& app,
                            const std::string& deployment, const std::string& org);
// POST .../deployments/{deployment}/services/{service}/resize (?org=).
base::Result<Resize> resizeService(const base::Context& ctx, const Client& cl, const std::string& app,
                                   const std::string& deployment, const std::string& service, const std::string& org,
                                   const ResizeRequest& request);

}  // namespace tess::client
