// Records several commands read from the platform. Decoded by the client from answer
// bodies (see json_field.h for the rules); optional fields tell absent or null from
// a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessclient/client/json_field.h"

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
  std::string Reference;
  std::string URL;
};

struct DeploymentDatabase {
  std::string Service;
  std::string Kind;
  std::string CopiedAt;
  int64_t SizeBytes = 0;
  std::string Source;
  bool Made = false;
};

struct Deployment {
  std::string ID;
  std::string Name;
  DeploymentStatus Status;
  int64_t Sequence = 0;
  std::string StatusReason;
  bool Running = false;
  bool Activatable = false;
  std::optional<client::Failure> Failure;
  std::vector<DeploymentDatabase> Databases;
};

struct Protection {
  std::string Mode;
  bool HasCredential = false;
};

struct Application {
  std::string Slug;
  std::string Name;
  std::string Organization;
  std::string IsolationLevel;
  std::optional<int64_t> CurrentSeq;
  std::string URL;
  std::vector<Deployment> Deployments;
  client::Protection Protection;

  std::vector<std::string> DeploymentNames() const;
  // Exact, case-sensitive match on a deployment's name.
  bool HasDeployment(const std::string& name) const;
};

struct Revision {
  std::string ID;
  std::string Name;
  int64_t Sequence = 0;
  DeploymentStatus Status;
  std::string StatusReason;
  std::optional<int64_t> SupersededBy;
  bool Running = false;
  std::string URL;
  std::optional<client::Failure> Failure;
};

struct Endpoint {
  std::string Service;
  std::string Protocol;
  std::optional<std::string> Host;
  std::optional<int64_t> Port;
  int64_t TargetPort = 0;
  bool Assigned = false;
  bool EdgeRouted = false;
  std::optional<std::string> URL;
  std::optional<std::string> HostUnknownReason;
};

struct Organization {
  std::string Slug;
  std::string Name;
  std::string Role;
  bool CanCreate = false;
};

struct Identity {
  std::string Username;
  std::string Email;
  std::string DisplayName;
  std::string TokenLabel;

  // DisplayName, or Username when that is empty.
  const std::string& Name() const;
};

void from_json(const Json& j, DeploymentStatus& v);
void from_json(const Json& j, Failure& v);
void from_json(const Json& j, DeploymentDatabase& v);
void from_json(const Json& j, Deployment& v);
void from_json(const Json& j, Protection& v);
void from_json(const Json& j, Application& v);
void from_json(const Json& j, Revision& v);
void from_json(const Json& j, Endpoint& v);
void from_json(const Json& j, Organization& v);
void from_json(const Json& j, Identity& v);

// The same records written back with the platform's keys, for --json output.
void to_json(Json& j, const DeploymentStatus& v);
void to_json(Json& j, const Failure& v);
void to_json(Json& j, const DeploymentDatabase& v);
void to_json(Json& j, const Deployment& v);
void to_json(Json& j, const Protection& v);
void to_json(Json& j, const Application& v);
void to_json(Json& j, const Organization& v);
void to_json(Json& j, const Identity& v);

}  // namespace tess::client

template <>
struct fmt::formatter<tess::client::DeploymentStatus> : fmt::formatter<std::string_view> {
  auto format(const tess::client::DeploymentStatus& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.word, ctx);
  }
};
