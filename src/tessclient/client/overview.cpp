#include "tessclient/client/overview.h"

#include <fmt/format.h>

#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

struct ApplicationPage {
  std::vector<Application> applications;
  bool hasMore = false;
};

void from_json(const Json& j, ApplicationPage& v) {
  requireObject(j, "applications page");
  readField(j, "applications", v.applications);
  readField(j, "hasMore", v.hasMore);
}

std::string organizationPath(const Client& cl, const std::string& org, std::string_view suffix) {
  return cl.base() + "/cli/organizations/" + pathEscape(org) + std::string(suffix);
}

}  // namespace

void from_json(const Json& j, Debit& v) {
  requireObject(j, "debit");
  readField(j, "hour", v.Hour);
  readField(j, "amountCents", v.AmountCents);
}

void from_json(const Json& j, Credit& v) {
  requireObject(j, "credit");
  readField(j, "organization", v.Organization);
  readField(j, "balanceCents", v.BalanceCents);
  readField(j, "allowsNegativeBalance", v.AllowsNegativeBalance);
  readField(j, "warning", v.Warning);
  readField(j, "debits", v.Debits);
}

void from_json(const Json& j, LimitCeilings& v) {
  requireObject(j, "ceilings");
  readField(j, "containers", v.Containers);
  readField(j, "memoryBytes", v.MemoryBytes);
  readField(j, "cpuNanos", v.CPUNanos);
}

void from_json(const Json& j, LimitUsage& v) {
  requireObject(j, "usage");
  readField(j, "containers", v.Containers);
  readField(j, "memoryBytes", v.MemoryBytes);
  readField(j, "cpuNanos", v.CPUNanos);
}

void from_json(const Json& j, LimitCapabilities& v) {
  requireObject(j, "capabilities");
  readField(j, "ownSwarm", v.OwnSwarm);
  readField(j, "registryAccess", v.RegistryAccess);
  readField(j, "unscrutinizedImages", v.UnscrutinizedImages);
}

void from_json(const Json& j, Limits& v) {
  requireObject(j, "limits");
  readField(j, "organization", v.Organization);
  readField(j, "tier", v.Tier);
  readField(j, "tierLabel", v.TierLabel);
  readField(j, "tierDescription", v.TierDescription);
  readField(j, "ceilings", v.Ceilings);
  readField(j, "usage", v.Usage);
  readField(j, "capabilities", v.Capabilities);
  readField(j, "supportUrl", v.SupportURL);
}

void to_json(Json& j, const Debit& v) { j = Json{{"hour", v.Hour}, {"amountCents", v.AmountCents}}; }

void to_json(Json& j, const Credit& v) {
  j = Json{{"organization", v.Organization},
           {"balanceCents", v.BalanceCents},
           {"allowsNegativeBalance", v.AllowsNegativeBalance},
           {"warning", v.Warning},
           {"debits", v.Debits}};
}

void to_json(Json& j, const LimitCeilings& v) {
  j = Json{{"containers", orNull(v.Containers)},
           {"memoryBytes", orNull(v.MemoryBytes)},
           {"cpuNanos", orNull(v.CPUNanos)}};
}

void to_json(Json& j, const LimitUsage& v) {
  j = Json{{"containers", v.Containers}, {"memoryBytes", v.MemoryBytes}, {"cpuNanos", v.CPUNanos}};
}

void to_json(Json& j, const LimitCapabilities& v) {
  j = Json{{"ownSwarm", v.OwnSwarm},
           {"registryAccess", v.RegistryAccess},
           {"unscrutinizedImages", v.UnscrutinizedImages}};
}

void to_json(Json& j, const Limits& v) {
  j = Json{{"organization", v.Organization},
           {"tier", v.Tier},
           {"tierLabel", v.TierLabel},
           {"tierDescription", v.TierDescription},
           {"ceilings", v.Ceilings},
           {"usage", v.Usage},
           {"capabilities", v.Capabilities},
           {"supportUrl", v.SupportURL}};
}

base::Result<std::vector<Application>> Applications(const Client& cl, const base::Context& ctx, bool deployments) {
  std::vector<Application> all;
  for (int page = 1; page <= kApplicationPageLimit; ++page) {
    // Keys in sorted order; the platform chooses the page size.
    std::string url = cl.base() + "/cli/applications";
    if (deployments) url = withQuery(url, "deployments=1");
    if (page > 1) url = withQuery(url, fmt::format("page={}", page));
    ApplicationPage p;
    TESS_TRY_VOID(cl.getJSON(ctx, url, p));
    for (auto& a : p.applications) all.push_back(std::move(a));
    if (!p.hasMore) return all;
  }
  return base::failf("applications: exceeded {} pages without the server reporting hasMore: false \u2014 refusing "
                     "to loop forever",
                     kApplicationPageLimit);
}

base::Result<Credit> ReadCredit(const Client& cl, const base::Context& ctx, const std::string& org, int hours) {
  std::string url = organizationPath(cl, org, "/credit");
  if (hours > 0) url = withQuery(url, fmt::format("hours={}", hours));
  Credit c;
  TESS_TRY_VOID(cl.getJSON(ctx, url, c));
  return c;
}

base::Result<Limits> ReadLimits(const Client& cl, const base::Context& ctx, const std::string& org) {
  Limits l;
  TESS_TRY_VOID(cl.getJSON(ctx, organizationPath(cl, org, "/limits"), l));
  return l;
}

}  // namespace tess::client
