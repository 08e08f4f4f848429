/*
 * Renders an organization's plan limits as text: a tier heading, an optional description, three
 * usage lines each set against its ceiling when one exists, three yes/no capability lines and an
 * optional support link. The organization, tier names, description and support link come from the
 * platform and pass through ui::safeText before they are written. The usage lines are built from
 * numbers formatted here. The stream is flushed once at the end, after every line is written.
 */
#include <fmt/format.h>

#include "cli/commands/balance_cmd.h"
#include "cli/commands/human_bytes.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

// Nanos are billionths of a core. Exactly one billion gets the singular form; any other value gets
// two decimals, so 1'500'000'000 gives "1.50 cores" and 0 gives "0.00 cores".
std::string cores(int64_t nanos) {
  if (nanos == 1'000'000'000) return "1.00 core";
  return fmt::format("{:.2f} cores", static_cast<double>(nanos) / 1e9);
}

// "usage of ceiling", or "usage, no ceiling".
std::string against(const std::string& usage, const std::optional<std::string>& ceiling) {
  return ceiling ? usage + " of " + *ceiling : usage + ", no ceiling";
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }

}  // namespace

// The label is preferred over the raw tier. Tier "pro" with label "Professional" gives
// "Professional (pro)"; equal values, or an empty tier, give the label alone; an empty label gives
// the tier, which may itself be "".
std::string tierName(const client::Limits& l) {
  if (l.tierLabel.empty()) return l.tier;
  if (l.tier.empty() || l.tier == l.tierLabel) return l.tierLabel;
  return fmt::format("{} ({})", l.tierLabel, l.tier);
}

// An absent ceiling stays absent, so against() prints "no ceiling" rather than a number.
std::optional<std::string> coresCeiling(std::optional<int64_t> nanos) {
  if (!nanos) return std::nullopt;
  return cores(*nanos);
}

void printLimits(std::ostream& out, const client::Limits& l) {
  out << ui::safeText(fmt::format("{}: {} tier\n", l.organization, tierName(l)));
  if (!l.tierDescription.empty()) out << ui::safeText(fmt::format("  {}\n", l.tierDescription));
  // Ceilings are optional per resource; each one missing here becomes ", no ceiling" on its line
  // below.
  auto containers = l.ceilings.containers ? std::optional(fmt::format("{}", *l.ceilings.containers)) : std::nullopt;
  auto memory = l.ceilings.memoryBytes ? std::optional(humanBytes(*l.ceilings.memoryBytes)) : std::nullopt;
  out << fmt::format("  containers:  {}\n", against(fmt::format("{}", l.usage.containers), containers));
  out << fmt::format("  memory:      {}\n", against(humanBytes(l.usage.memoryBytes), memory));
  out << fmt::format("  cpu:         {}\n", against(cores(l.usage.cpuNanos), coresCeiling(l.ceilings.cpuNanos)));
  out << fmt::format("  own swarm:            {}\n", yesNo(l.capabilities.ownSwarm));
  out << fmt::format("  registry access:      {}\n",
                     l.capabilities.registryAccess ? "yes (each person also needs an operator's grant)" : "no");
  out << fmt::format("  unscrutinized images: {}\n", yesNo(l.capabilities.unscrutinizedImages));
  if (!l.supportUrl.empty()) out << ui::safeText(fmt::format("  support:     {}\n", l.supportUrl));
  out.flush();
}

}  // namespace tess::cli
