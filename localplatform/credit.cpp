/*
 * Builds an organization's credit and limits from fixed defaults, overlaid key by key with
 * whatever the state stores for that organization under "credit" or "limits". It also turns a
 * used-up balance into the body of the 402 answer.
 */
#include "localplatform/credit.h"

#include <fmt/format.h>

#include "base/text_format.h"

namespace tess::localplatform {

namespace {

Json merged(Json base, const Json& doc, const char* family, const std::string& org) {
  auto it = doc.find(family);
  if (it != doc.end() && it->is_object() && it->contains(org) && (*it)[org].is_object())
    for (auto& [k, v] : (*it)[org].items()) base[k] = v;
  return base;
}

}  // namespace

Json creditOf(const Json& doc, const std::string& org) {
  return merged(Json{{"balanceCents", 2500}, {"allowsNegativeBalance", false}, {"warning", ""}, {"hourlyCents", 4}},
                doc, "credit", org);
}

bool balanceUsedUp(const Json& credit) {
  // Example: a balance of 0 with allowsNegativeBalance false is used up, while -500 with it true
  // is not.
  return credit.value("balanceCents", int64_t{0}) <= 0 && !credit.value("allowsNegativeBalance", false);
}

Json paymentRequired(const Json& credit, const std::string& org, const std::string& baseURL) {
  return Json{{"error", fmt::format("the balance of organization {} is used up", base::quote(org))},
              {"balanceCents", credit.value("balanceCents", int64_t{0})},
              {"billingUrl", fmt::format("{}/billing/{}", baseURL, org)}};
}

Json limitsOf(const Json& doc, const std::string& org) {
  return merged(Json{{"tier", "standard"},
                     {"tierLabel", "Standard"},
                     {"tierDescription", "Shared swarm, reviewed images."},
                     {"ceilings", {{"containers", 20}, {"memoryBytes", int64_t{8} << 30}, {"cpuNanos", 4'000'000'000}}},
                     {"usage", {{"containers", 0}, {"memoryBytes", 0}, {"cpuNanos", 0}}},
                     {"capabilities", {{"ownSwarm", false}, {"registryAccess", false}, {"unscrutinizedImages", false}}},
                     {"supportUrl", ""}},
                doc, "limits", org);
}

}  // namespace tess::localplatform
