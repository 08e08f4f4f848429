/*
 * Renders an organization's limits as an indented text block: the tier line, an optional
 * description, usage measured against each ceiling, capability flags and an optional support
 * address. Each ceiling is optional, and an absent one prints as "no ceiling". CPU amounts are
 * nanocores shown as cores with two decimals.
 */
#include <fmt/format.h>

#include "cli/balance_cmd.h"
#include "cli/human_bytes.h"

namespace tess::cli {

namespace {

std::string cores(int64_t nanos) {
  // Exactly one core is singular; for example, 1,500,000,000 gives "1.50 cores" and 0 gives "0.00
  // cores".
  if (nanos == 1'000'000'000) return "1.00 core";
  return fmt::format("{:.2f} cores", static_cast<double>(nanos) / 1e9);
}

// "usage of ceiling", or "usage, no ceiling".
std::string against(const std::string& usage, const std::optional<std::string>& ceiling) {
  return ceiling ? usage + " of " + *ceiling : usage + ", no ceiling";
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

std::string tierName(const client::Limits& l) {
  // Without a label the raw tier is shown, even if empty; a differing label shows both, so label
  // "Professional" with tier "pro" gives "Professional (pro)".
  if (l.TierLabel.empty()) return l.Tier;
  if (l.Tier.empty() || l.Tier == l.TierLabel) return l.TierLabel;
  return fmt::format("{} ({})", l.TierLabel, l.Tier);
}

std::optional<std::string> coresCeiling(std::optional<int64_t> nanos) {
  // An absent ceiling stays absent, so against prints ", no ceiling".
  if (!nanos) return std::nullopt;
  return cores(*nanos);
}

void printLimits(std::ostream& out, const client::Limits& l) {
  out << fmt::format("{}: {} tier\n", l.Organization, tierName(l));
  if (!l.TierDescription.empty()) out << fmt::format("  {}\n", l.TierDescription);
  // Counts are printed plainly, while memory goes through humanBytes.
  auto containers = l.Ceilings.Containers ? std::optional(fmt::format("{}", *l.Ceilings.Containers)) : std::nullopt;
  auto memory = l.Ceilings.MemoryBytes ? std::optional(humanBytes(*l.Ceilings.MemoryBytes)) : std::nullopt;
  out << fmt::format("  containers:  {}\n", against(fmt::format("{}", l.Usage.Containers), containers));
  out << fmt::format("  memory:      {}\n", against(humanBytes(l.Usage.MemoryBytes), memory));
  out << fmt::format("  cpu:         {}\n", against(cores(l.Usage.CPUNanos), coresCeiling(l.Ceilings.CPUNanos)));
  out << fmt::format("  own swarm:            {}\n", yesNo(l.Capabilities.OwnSwarm));
  out << fmt::format("  registry access:      {}\n",
                     l.Capabilities.RegistryAccess ? "yes (each person also needs an operator's grant)" : "no");
  out << fmt::format("  unscrutinized images: {}\n", yesNo(l.Capabilities.UnscrutinizedImages));
  // The support line appears only when an address is set.
  if (!l.SupportURL.empty()) out << fmt::format("  support:     {}\n", l.SupportURL);
  out.flush();
}

}  // namespace tess::cli
