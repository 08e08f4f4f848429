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
  std::string hour;
  int64_t amountCents = 0;  // spend is negative
};

struct Credit {
  std::string organization;
  int64_t balanceCents = 0;
  bool allowsNegativeBalance = false;
  std::string warning;
  std::vector<Debit> debits;
  std::string billingUrl;  // where to top up; absent from older platforms
};

struct LimitCeilings {
  std::optional<int64_t> containers;
  std::optional<int64_t> memoryBytes;
  std::optional<int64_t> cpuNanos;
};

struct LimitUsage {
  int64_t containers = 0;
  int64_t memoryBytes = 0;
  int64_t cpuNanos = 0;
};

struct LimitCapabilities {
  bool ownSwarm = false;
  bool registryAccess = false;
  bool unscrutinizedImages = false;
};

struct Limits {
  std::string organization;
  std::string tier;
  std::string tierLabel;
  std::string tierDescription;
  LimitCeilings ceilings;
  LimitUsage usage;
  LimitCapabilities capabilities;
  std::string supportUrl;
};

void from_json(const json::Json& j, Debit& v);
void from_json(const json::Json& j, Credit& v);
void from_json(const json::Json& j, LimitCeilings& v);
void from_json(const json::Json& j, LimitUsage& v);
void from_json(const json::Json& j, LimitCapabilities& v);
void from_json(const json::Json& j, Limits& v);
void to_json(json::Json& j, const Debit& v);
void to_json(json::Json& j, const Credit& v);
void to_json(json::Json& j, const LimitCeilings& v);
void to_json(json::Json& j, const LimitUsage& v);
void to_json(json::Json& j, const LimitCapabilities& v);
void to_json(json::Json& j, const Limits& v);

// GET /cli/applications page by page until the platform says there are no more.
base::Result<std::vector<Application>> applications(const base::Context& ctx, const Client& cl, bool deployments);
// GET /cli/organizations/{org}/credit (?hours= when hours > 0).
base::Result<Credit> readCredit(const base::Context& ctx, const Client& cl, const std::string& org, int hours);
// GET /cli/organizations/{org}/limits
base::Result<Limits> readLimits(const base::Context& ctx, const Client& cl, const std::string& org);

}  // namespace tess::client
