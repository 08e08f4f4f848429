/*
 * Tests for the text that `tess balance` and `tess limits` print. They cover burn and runway
 * against exact output, the runway thresholds, organizations allowed a negative balance, how tier
 * names combine, and the limits lines. credit builds an "acme" record with the given balance and
 * one debit per amount in cents.
 */
#include "cli/commands/balance_cmd.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tess::cli {
namespace {

using namespace std::chrono_literals;

client::Credit credit(int64_t balance, std::vector<int64_t> debits) {
  client::Credit c;
  c.organization = "acme";
  c.balanceCents = balance;
  for (auto d : debits) c.debits.push_back({"2026-12-17T00:00:00Z", d});
  return c;
}

TEST(Balance, BurnAndRunway) {
  std::ostringstream out;
  // The mean is 180 / 3 = 60 cents, printed as $0.60/h; 3000 / 60 = 50 hours, printed as "about 2
  // days".
  printBalance(out, credit(3000, {-120, -60, 0}), 24);
  EXPECT_EQ(out.str(),
            "acme\n"
            "  balance: $30.00\n"
            "  burn:    $0.60/h (mean of the last 24h)\n"
            "  runway:  about 2 days\n");

  std::ostringstream idle;
  // 500 hours clamps to 168. No debits means nothing metered, and the negative balance gives the
  // "none" runway.
  printBalance(idle, credit(-150, {}), 500);
  EXPECT_EQ(idle.str(),
            "acme\n"
            "  balance: $-1.50\n"
            "  burn:    nothing metered in the last 168h\n"
            "  runway:  none: the balance is used up, so new work is refused until it is topped up\n");
}

TEST(Balance, RunwayLines) {
  // 90 / 60 = 1.5 hours gives "about 1 hour"; 30 / 60 = 0.5 gives "less than an hour"; 300 / 60 =
  // 5 gives "about 5 hours".
  EXPECT_EQ(runwayLine(credit(90, {-60})), "about 1 hour");
  EXPECT_EQ(runwayLine(credit(30, {-60})), "less than an hour");
  EXPECT_EQ(runwayLine(credit(300, {-60})), "about 5 hours");
  // A positive debit is not spend, so the mean is 0 and there is no projection.
  EXPECT_EQ(runwayLine(credit(500, {10})), "no projection: nothing is being metered");
  EXPECT_EQ(runwayLine(credit(0, {-60})), "none: the balance is used up, so new work is refused until it is topped up");
  EXPECT_EQ(humaniseRunway(48h), "about 2 days");
  EXPECT_EQ(humaniseRunway(47h + 59min), "about 47 hours");
  EXPECT_EQ(humaniseRunway(2h), "about 2 hours");
  EXPECT_EQ(humaniseRunway(59min), "less than an hour");
}

TEST(Balance, NegativeBalanceOrganizationsHaveNoRunway) {
  auto c = credit(-500, {-100});
  c.allowsNegativeBalance = true;
  std::ostringstream quiet;
  printBalance(quiet, c, 24);
  // Allowed to run negative: no runway at all, and without a warning no note line either.
  EXPECT_EQ(quiet.str().find("runway"), std::string::npos);
  EXPECT_EQ(quiet.str().find("note"), std::string::npos);
  c.warning = "invoiced monthly";
  std::ostringstream noted;
  printBalance(noted, c, 24);
  EXPECT_NE(noted.str().find("  note:    invoiced monthly\n"), std::string::npos);
}

TEST(Limits, TierNames) {
  client::Limits l;
  l.tier = "trusted";
  EXPECT_EQ(tierName(l), "trusted");
  l.tierLabel = "Trusted";
  // When the label differs from the tier both are shown; when they are equal, or the tier is
  // empty, only the label appears.
  EXPECT_EQ(tierName(l), "Trusted (trusted)");
  l.tier = "Trusted";
  EXPECT_EQ(tierName(l), "Trusted");
  l.tier = "";
  EXPECT_EQ(tierName(l), "Trusted");
}

TEST(Limits, Lines) {
  client::Limits l;
  l.organization = "acme";
  l.tier = "standard";
  l.tierLabel = "Standard";
  l.tierDescription = "Shared swarm.";
  // 805,306,368 bytes prints as 768.0 MiB. 1e9 and 4e9 nanos print as 1.00 core and 4.00 cores,
  // and the missing memory ceiling prints as "no ceiling".
  l.ceilings = {20, std::nullopt, 4'000'000'000};
  l.usage = {3, 805'306'368, 1'000'000'000};
  l.capabilities = {false, true, false};
  l.supportUrl = "https://example.test/support";
  std::ostringstream out;
  printLimits(out, l);
  EXPECT_EQ(out.str(),
            "acme: Standard (standard) tier\n"
            "  Shared swarm.\n"
            "  containers:  3 of 20\n"
            "  memory:      768.0 MiB, no ceiling\n"
            "  cpu:         1.00 core of 4.00 cores\n"
            "  own swarm:            no\n"
            "  registry access:      yes (each person also needs an operator's grant)\n"
            "  unscrutinized images: no\n"
            "  support:     https://example.test/support\n");
  EXPECT_EQ(coresCeiling(1'500'000'000), "1.50 cores");
  EXPECT_EQ(coresCeiling(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tess::cli
