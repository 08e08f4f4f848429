/*
 * Decodes and encodes the organization overview records field by field and fetches them with
 * getJSON. applications pages through /cli/applications, appending each page's entries until one
 * does not set hasMore. It fails once kApplicationPageLimit pages have all said there is more.
 * Credit and limits are single GETs under the organization's escaped path.
 */
#include "tessclient/client/overview.h"

#include <fmt/format.h>

#include "tessclient/client/client_decode.h"
#include "tessclient/client/escape.h"

namespace tess::client {

namespace {

// One page of the applications answer. hasMore starts false, so paging stops unless the page sets
// it true.
struct ApplicationPage {
  std::vector<Application> applications;
  bool hasMore = false;
};

void from_json(const json::Json& j, ApplicationPage& v) {
  json::requireObject(j, "applications page");
  json::readField(j, "applications", v.applications);
  json::readField(j, "hasMore", v.hasMore);
}

// The org is escaped as one path segment; the suffix is appended as given.
std::string organizationPath(const Client& cl, const std::string& org, std::string_view suffix) {
  return cl.base() + "/cli/organizations/" + pathEscape(org) + std::string(suffix);
}

}  // namespace

void from_json(const json::Json& j, Debit& v) {
  json::requireObject(j, "debit");
  json::readField(j, "hour", v.hour);
  json::readField(j, "amountCents", v.amountCents);
}

void from_json(const json::Json& j, Credit& v) {
  json::requireObject(j, "credit");
  json::readField(j, "organization", v.organization);
  json::readField(j, "balanceCents", v.balanceCents);
  json::readField(j, "allowsNegativeBalance", v.allowsNegativeBalance);
  json::readField(j, "warning", v.warning);
  json::readField(j, "debits", v.debits);
  json::readField(j, "billingUrl", v.billingUrl);
}

void from_json(const json::Json& j, LimitCeilings& v) {
  json::requireObject(j, "ceilings");
  json::readField(j, "containers", v.containers);
  json::readField(j, "memoryBytes", v.memoryBytes);
  json::readField(j, "cpuNanos", v.cpuNanos);
}

void from_json(const json::Json& j, LimitUsage& v) {
  json::requireObject(j, "usage");
  json::readField(j, "containers", v.containers);
  json::readField(j, "memoryBytes", v.memoryBytes);
  json::readField(j, "cpuNanos", v.cpuNanos);
}

void from_json(const json::Json& j, LimitCapabilities& v) {
  json::requireObject(j, "capabilities");
  json::readField(j, "ownSwarm", v.ownSwarm);
  json::readField(j, "registryAccess", v.registryAccess);
  json::readField(j, "unscrutinizedImages", v.unscrutinizedImages);
}

void from_json(const json::Json& j, Limits& v) {
  json::requireObject(j, "limits");
  json::readField(j, "organization", v.organization);
  json::readField(j, "tier", v.tier);
  json::readField(j, "tierLabel", v.tierLabel);
  json::readField(j, "tierDescription", v.tierDescription);
  json::readField(j, "ceilings", v.ceilings);
  json::readField(j, "usage", v.usage);
  json::readField(j, "capabilities", v.capabilities);
  json::readField(j, "supportUrl", v.supportUrl);
}

void to_json(json::Json& j, const Debit& v) { j = json::Json{{"hour", v.hour}, {"amountCents", v.amountCents}}; }

// Five keys are written; billingUrl, which from_json reads, has no key here.
void to_json(json::Json& j, const Credit& v) {
  j = json::Json{{"organization", v.organization},
           {"balanceCents", v.balanceCents},
           {"allowsNegativeBalance", v.allowsNegativeBalance},
           {"warning", v.warning},
           {"debits", v.debits}};
}

// An unset ceiling is written as null rather than left out, through orNull.
void to_json(json::Json& j, const LimitCeilings& v) {
  j = json::Json{{"containers", json::orNull(v.containers)},
           {"memoryBytes", json::orNull(v.memoryBytes)},
           {"cpuNanos", json::orNull(v.cpuNanos)}};
}

// Usage fields are plain integers and are always written as numbers.
void to_json(json::Json& j, const LimitUsage& v) {
  j = json::Json{{"containers", v.containers}, {"memoryBytes", v.memoryBytes}, {"cpuNanos", v.cpuNanos}};
}

void to_json(json::Json& j, const LimitCapabilities& v) {
  j = json::Json{{"ownSwarm", v.ownSwarm},
           {"registryAccess", v.registryAccess},
           {"unscrutinizedImages", v.unscrutinizedImages}};
}

void to_json(json::Json& j, const Limits& v) {
  j = json::Json{{"organization", v.organization},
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
  // Pages are numbered from 1; the bound stops a platform that never reports the last page.
  for (int page = 1; page <= kApplicationPageLimit; ++page) {
    // Keys in sorted order; the platform chooses the page size.
    std::string url = cl.base() + "/cli/applications";
    if (deployments) url = withQuery(url, "deployments=1");
    // Page 1 carries no page parameter. Later pages add page=N, after deployments=1 when that is
    // asked.
    if (page > 1) url = withQuery(url, fmt::format("page={}", page));
    // A fresh page each time, so a hasMore from an earlier page cannot carry over.
    ApplicationPage p;
    TESS_TRY_VOID(cl.getJSON(ctx, url, p));
    for (auto& a : p.applications) all.push_back(std::move(a));
    if (!p.hasMore) return all;
  }
  // Reached only when every one of the kApplicationPageLimit pages said there was more.
  return base::failf("applications: exceeded {} pages without the server reporting hasMore: false \u2014 refusing "
                     "to loop forever",
                     kApplicationPageLimit);
}

base::Result<Credit> readCredit(const base::Context& ctx, const Client& cl, const std::string& org, int hours) {
  std::string url = organizationPath(cl, org, "/credit");
  // Hours of zero or below send no hours parameter at all.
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
