// The organization overview reads: every application (paged), an organization's
// credit and its limits.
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

// A platform that always says there is more is cut off after this many pages.
inline constexpr int kApplicationPageLimit = 4000;

struct Debit {
  std::string Hour;
  int64_t AmountCents = 0;  // spend is negative
};

struct Credit {
  std::string Organization;
  int64_t BalanceCents = 0;
  bool AllowsNegativeBalance = false;
  std::string Warning;
  std::vector<Debit> Debits;
};

struct LimitCeilings {
  std::optional<int64_t> Containers;
  std::optional<int64_t> MemoryBytes;
  std::optional<int64_t> CPUNanos;
};

struct LimitUsage {
  int64_t Containers = 0;
  int64_t MemoryBytes = 0;
  int64_t CPUNanos = 0;
};

struct LimitCapabilities {
  bool OwnSwarm = false;
  bool RegistryAccess = false;
  bool UnscrutinizedImages = false;
};

struct Limits {
  std::string Organization;
  std::string Tier;
  std::string TierLabel;
  std::string TierDescription;
  LimitCeilings Ceilings;
  LimitUsage Usage;
  LimitCapabilities Capabilities;
  std::string SupportURL;
};

void from_json(const Json& j, Debit& v);
void from_json(const Json& j, Credit& v);
void from_json(const Json& j, LimitCeilings& v);
void from_json(const Json& j, LimitUsage& v);
void from_json(const Json& j, LimitCapabilities& v);
void from_json(const Json& j, Limits& v);
void to_json(Json& j, const Debit& v);
void to_json(Json& j, const Credit& v);
void to_json(Json& j, const LimitCeilings& v);
void to_json(Json& j, const LimitUsage& v);
void to_json(Json& j, const LimitCapabilities& v);
void to_json(Json& j, const Limits& v);

// GET /cli/applications page by page until the platform says there are no more.
base::Result<std::vector<Application>> Applications(const Client& cl, const base::Context& ctx, bool deployments);
// GET /cli/organizations/{org}/credit (?hours= when hours > 0).
base::Result<Credit> ReadCredit(const Client& cl, const base::Context& ctx, const std::string& org, int hours);
// GET /cli/organizations/{org}/limits
base::Result<Limits> ReadLimits(const Client& cl, const base::Context& ctx, const std::string& org);

}  // namespace tess::client
