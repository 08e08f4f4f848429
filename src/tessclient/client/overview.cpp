#include "tessclient/client/overview.h"

#include <fmt/format.h>

#include "tessclient/client/client_decode.h"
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
  readField(j, "hour", v.hour);
  readField(j, "amountCents", v.amountCents);
}

void from_json(const Json& j, Credit& v) {
  requireObject(j, "credit");
  readField(j, "organization", v.organization);
  readField(j, "balanceCents", v.balanceCents);
  readField(j, "allowsNegativeBalance", v.allowsNegativeBalance);
  readField(j, "warning", v.warning);
  readField(j, "debits", v.debits);
}

void from_json(const Json& j, LimitCeilings& v) {
  requireObject(j, "ceilings");
  readField(j, "containers", v.containers);
  readField(j, "memoryBytes", v.memoryBytes);
  readField(j, "cpuNanos", v.cpuNanos);
}

void from_json(const Json& j, LimitUsage& v) {
  requireObject(j, "usage");
  readField(j, "containers", v.containers);
  readField(j, "memoryBytes", v.memoryBytes);
  readField(j, "cpuNanos", v.cpuNanos);
}

void from_json(const Json& j, LimitCapabilities& v) {
  requireObject(j, "capabilities");
  readField(j, "ownSwarm", v.ownSwarm);
  readField(j, "registryAccess", v.registryAccess);
  readField(j, "unscrutinizedImages", v.unscrutinizedImages);
}

void from_json(const Json& j, Limits& v) {
  requireObject(j, "limits");
  readField(j, "organization", v.organization);
  readField(j, "tier", v.tier);
  readField(j, "tierLabel", v.tierLabel);
  readField(j, "tierDescription", v.tierDescription);
  readField(j, "ceilings", v.ceilings);
  readField(j, "usage", v.usage);
  readField(j, "capabilities", v.capabilities);
  readField(j, "supportUrl", v.supportUrl);
}

void to_json(Json& j, const Debit& v) { j = Json{{"hour", v.hour}, {"amountCents", v.amountCents}}; }

void to_json(Json& j, const Credit& v) {
  j = Json{{"organization", v.organization},
           {"balanceCents", v.balanceCents},
           {"allowsNegativeBalance", v.allowsNegativeBalance},
           {"warning", v.warning},
           {"debits", v.debits}};
}

void to_json(Json& j, const LimitCeilings& v) {
  j = Json{{"containers", orNull(v.containers)},
           {"memoryBytes", orNull(v.memoryBytes)},
           {"cpuNanos", orNull(v.cpuNanos)}};
}

void to_json(Json& j, const LimitUsage& v) {
  j = Json{{"containers", v.containers}, {"memoryBytes", v.memoryBytes}, {"cpuNanos", v.cpuNanos}};
}

void to_json(Json& j, const LimitCapabilities& v) {
  j = Json{{"ownSwarm", v.ownSwarm},
           {"registryAccess", v.registryAccess},
           {"unscrutinizedImages", v.unscrutinizedImages}};
}

void to_json(Json& j, const Limits& v) {
  j = Json{{"organization", v.organization},
           {"tier", v.tier},
           {"tierLabel", v.tierLabel},
           {"tierDescription", v.tierDescription},
           {"ceilings", v.ceilings},
           {"usage", v.usage},
           {"capabilities", v.capabilities},
           {"supportUrl", v.supportUrl}};
}

base::Result<std::vector<Application>> applications(const base::Context& ctx, const Client& cl, bool deployments) {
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

base::Result<Credit> readCredit(const base::Context& ctx, const Client& cl, const std::string& org, int hours) {
  std::string url = organizationPath(cl, org, "/credit");
  if (hours > 0) url = withQuery(url, fmt::format("hours={}", hours));
  Credit c;
  TESS_TRY_VOID(cl.getJSON(ctx, url, c));
  return c;
}

base::Result<Limits> readLimits(const base::Context& ctx, const Client& cl, const std::string& org) {
  Limits l;
  TESS_TRY_VOID(cl.getJSON(ctx, organizationPath(cl, org, "/limits"), l));
  return l;
}

}  // namespace tess::client
