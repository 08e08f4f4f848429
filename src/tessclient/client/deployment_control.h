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
  std::string Name;
  std::string ID;
  int64_t Sequence = 0;
  DeploymentStatus Status;
};

struct TeardownRevision {
  std::string ID;
  int64_t Sequence = 0;
};

struct Teardown {
  std::string Name;
  std::vector<TeardownRevision> Revisions;
};

// A value before and after; none means unlimited.
struct ResizeChange {
  std::optional<int64_t> From;
  std::optional<int64_t> To;
};

struct ResizeRange {
  int64_t Min = 0;
  int64_t Max = 0;
};

struct ResizeBounds {
  ResizeRange CPUNanos;
  ResizeRange MemoryBytes;
};

struct Resize {
  std::string Deployment;
  std::string Service;
  bool Changed = false;
  bool Overridden = false;
  ResizeChange CPUNanos;
  ResizeChange MemoryBytes;
  ResizeBounds Bounds;
};

// What a resize asks for; zero values are left out of the body.
struct ResizeRequest {
  int64_t CPUNanos = 0;
  int64_t MemoryBytes = 0;
  bool Reset = false;

  Json json() const;
};

void from_json(const Json& j, Activation& v);
void from_json(const Json& j, TeardownRevision& v);
void from_json(const Json& j, Teardown& v);
void from_json(const Json& j, ResizeChange& v);
void from_json(const Json& j, ResizeRange& v);
void from_json(const Json& j, ResizeBounds& v);
void from_json(const Json& j, Resize& v);

// POST /cli/applications/{app}/deployments/{deployment}/{action} (?org=) with no body,
// decoding the answer into `answer`.
template <class T>
base::Result<void> toggle(const Client& cl, const base::Context& ctx, const std::string& app,
                          const std::string& deployment, const std::string& org, const std::string& action,
                          T& answer);
base::Result<Activation> Activate(const Client& cl, const base::Context& ctx, const std::string& app,
                                  const std::string& deployment, const std::string& org);
base::Result<Teardown> Stop(const Client& cl, const base::Context& ctx, const std::string& app,
                            const std::string& deployment, const std::string& org);
// POST .../deployments/{deployment}/services/{service}/resize (?org=).
base::Result<Resize> ResizeService(const Client& cl, const base::Context& ctx, const std::string& app,
                                   const std::string& deployment, const std::string& service, const std::string& org,
                                   const ResizeRequest& request);

}  // namespace tess::client
