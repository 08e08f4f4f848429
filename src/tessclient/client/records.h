// Records several commands read from the platform. Decoded by the client from answer
// bodies (see json_field.h for the rules); optional fields tell absent or null from
// a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "json/json_value.h"

namespace tess::client {

// Where a revision stands. Words the program does not know are carried unchanged.
struct DeploymentStatus {
  std::string word;

  DeploymentStatus() = default;
  DeploymentStatus(std::string w) : word(std::move(w)) {}
  DeploymentStatus(const char* w) : word(w) {}

  const std::string& str() const { return word; }
  bool empty() const { return word.empty(); }
  bool operator==(const DeploymentStatus&) const = default;
};

inline const DeploymentStatus StatusPending{"pending"};
inline const DeploymentStatus StatusBuilding{"building"};
inline const DeploymentStatus StatusBuilt{"built"};
inline const DeploymentStatus StatusDeploying{"deploying"};
inline const DeploymentStatus StatusRunning{"running"};
inline const DeploymentStatus StatusFailed{"failed"};
inline const DeploymentStatus StatusCancelled{"cancelled"};
inline const DeploymentStatus StatusRolledBack{"rolled_back"};

struct Failure {
  std::string reference;
  std::string url;
};

struct DeploymentDatabase {
  std::string service;
  std::string kind;
  std::string copiedAt;
  int64_t sizeBytes = 0;
  std::string source;
  bool made = false;
};

struct Protection {
  std::string mode;
  bool hasCredential = false;
};

struct Deployment {
  std::string id;
  std::string name;
  DeploymentStatus status;
  int64_t sequence = 0;
  std::string statusReason;
  bool running = false;
  bool activatable = false;
  std::optional<client::Failure> failure;
  std::vector<DeploymentDatabase> databases;
  // The deployment's own access gate ("inherit" when it uses the application's);
  // absent from platforms that do not report it.
  std::optional<client::Protection> protection;
};

struct Application {
  std::string slug;
  std::string name;
  std::string organization;
  std::string isolationLevel;
  std::optional<int64_t> currentSeq;
  std::string url;
  std::vector<Deployment> deployments;
  client::Protection protection;

  std::vector<std::string> deploymentNames() const;
  // Exact, case-sensitive match on a deployment's name.
  bool hasDeployment(const std::string& name) const;
};

struct Revision {
  std::string id;
  std::string name;
  int64_t sequence = 0;
  DeploymentStatus status;
  std::string statusReason;
  std::optional<int64_t> supersededBy;
  bool running = false;
  std::string url;
  std::optional<client::Failure> failure;
};

struct Endpoint {
  std::string service;
  std::string protocol;
  std::optional<std::string> host;
  std::optional<int64_t> port;
  int64_t targetPort = 0;
  bool assigned = false;
  bool edgeRouted = false;
  std::optional<std::string> url;
  std::optional<std::string> hostUnknownReason;
};

struct Organization {
  std::string slug;
  std::string name;
  std::string role;
  bool canCreate = false;
};

struct Identity {
  std::string username;
  std::string email;
  std::string displayName;
  std::string tokenLabel;

  // DisplayName, or Username when that is empty.
  const std::string& name() const;
};

void from_json(const json::Json& j, DeploymentStatus& v);
void from_json(const json::Json& j, Failure& v);
void from_json(const json::Json& j, DeploymentDatabase& v);
void from_json(const json::Json& j, Deployment& v);
void from_json(const json::Json& j, Protection& v);
void from_json(const json::Json& j, Application& v);
void from_json(const json::Json& j, Revision& v);
void from_json(const json::Json& j, Endpoint& v);
void from_json(const json::Json& j, Organization& v);
void from_json(const json::Json& j, Identity& v);

// The same records written back with the platform's keys, for --json output.
void to_json(json::Json& j, const DeploymentStatus& v);
void to_json(json::Json& j, const Failure& v);
void to_json(json::Json& j, const DeploymentDatabase& v);
void to_json(json::Json& j, const Deployment& v);
void to_json(json::Json& j, const Protection& v);
void to_json(json::Json& j, const Application& v);
void to_json(json::Json& j, const Organization& v);
void to_json(json::Json& j, const Identity& v);

}  // namespace tess::client

template <>
struct fmt::formatter<tess::client::DeploymentStatus> : fmt::formatter<std::string_view> {
  auto format(const tess::client::DeploymentStatus& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.word, ctx);
  }
};
