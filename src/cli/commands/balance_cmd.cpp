/*
 * Implements `tess balance` and `tess limits`. Both run through reportOrgs, which takes the
 * organization from --org if one is set, or else lists every organization of the account. It then
 * reads one record per organization and either prints each as it arrives, with blank lines
 * between, or gathers all of them into one JSON array. A balance's burn is the mean spend per
 * debit, and its runway is the balance divided by that mean. Failures from the API are reworded by
 * explainOrgFailure.
 */
#include "cli/commands/balance_cmd.h"

#include <fmt/format.h>

#include <algorithm>

#include "cli/commands/commands.h"
#include "cli/commands/dollars.h"
#include "cli/framework/environment.h"
#include "cli/framework/json_output.h"
#include "tessclient/client/applications.h"
#include "ui/safe_text.h"

namespace tess::cli {

// Keeps the averaging window between 1 and 168 hours: 500 becomes 168 and 0 becomes 1.
int clampHours(int hours) { return std::clamp(hours, 1, 168); }

base::Result<std::vector<std::string>> balanceOrgs(const base::Context& ctx, const Environment& env,
                                                   const client::Client& cl) {
  const std::string& org = env.options.org;
  // An organization in effect skips the organizations request entirely.
  if (!org.empty()) return std::vector<std::string>{org};
  auto orgs = TESS_TRY(client::organizations(ctx, cl));
  std::vector<std::string> slugs;
  for (auto& o : orgs) slugs.push_back(o.slug);
  return slugs;
}

// Sums only negative amounts as spend, then divides by the count of all debits, zero and positive
// ones included. For {-120, -60, 0}: 180 / 3 = 60 cents.
double meanSpendCents(const client::Credit& c) {
  if (c.debits.empty()) return 0;
  double spent = 0;
  for (auto& d : c.debits)
    if (d.amountCents < 0) spent += -static_cast<double>(d.amountCents);
  return spent / static_cast<double>(c.debits.size());
}

std::string humaniseRunway(base::Duration d) {
  double hours = std::chrono::duration<double, std::ratio<3600>>(d).count();
  // Whole days are truncated: 50 hours prints "about 2 days". Below 48 whole hours are truncated,
  // so 47h59m prints "about 47 hours".
  if (hours >= 48) return fmt::format("about {} days", static_cast<int64_t>(hours / 24));
  if (hours >= 2) return fmt::format("about {} hours", static_cast<int64_t>(hours));
  if (hours >= 1) return "about 1 hour";
  return "less than an hour";
}

std::string runwayLine(const client::Credit& c) {
  double mean = meanSpendCents(c);
  if (mean > 0 && c.balanceCents > 0) {
    // The balance divided by the mean spend per hour gives hours; for example 90 / 60 = 1.5 hours,
    // which prints as "about 1 hour". This value is scaled by 3600e9 to build the Duration.
    double hours = static_cast<double>(c.balanceCents) / mean;
    return humaniseRunway(base::Duration(static_cast<int64_t>(hours * 3600e9)));
  }
  // A positive balance with no negative debits gives no rate to project from.
  if (c.balanceCents > 0) return "no projection: nothing is being metered";
  // Reached when the balance is zero or below.
  return "none: the balance is used up, so new work is refused until it is topped up";
}

void printBalance(std::ostream& out, const client::Credit& c, int hours) {
  // The clamped value is what gets printed, so asking for 500 hours shows "168h".
  int h = clampHours(hours);
  out << ui::safeText(c.organization) << "\n";
  out << fmt::format("  balance: {}\n", dollars(c.balanceCents));
  double mean = meanSpendCents(c);
  // The mean is exactly 0 only when no debit is negative, so the exact comparison is enough here.
  if (mean == 0)
    out << fmt::format("  burn:    nothing metered in the last {}h\n", h);
  else
    out << fmt::format("  burn:    ${:.2f}/h (mean of the last {}h)\n", mean / 100, h);
  // An organization that may run negative gets no runway line, and its warning is shown as a note
  // instead.
  if (c.allowsNegativeBalance) {
    if (!c.warning.empty()) out << fmt::format("  note:    {}\n", ui::safeText(c.warning));
  } else {
    out << fmt::format("  runway:  {}\n", runwayLine(c));
    if (!c.warning.empty()) out << fmt::format("  warning: {}\n", ui::safeText(c.warning));
  }
  out.flush();
}

void printTopUp(std::ostream& out, const Environment& env, const client::Credit& c) {
  // A used-up balance refuses new work: the way out, as a refused start shows it.
  if (c.allowsNegativeBalance || c.balanceCents > 0 || c.billingUrl.empty()) return;
  // The link is rendered through env.outLink, so standard output's settings decide whether it
  // becomes a hyperlink.
  out << fmt::format("  top up:  {}\n", env.outLink(c.billingUrl, c.billingUrl)) << std::flush;
}

base::Error explainOrgFailure(const Environment& env, const base::Error& err, const std::string& apiWord,
                              const std::string& command) {
  auto* api = err.find<client::APIError>();
  // Errors that are not API errors, such as network failures, pass through unchanged.
  if (!api) return err;
  if (api->status == 404 && !api->explained)
    return base::Error::withCause(fmt::format("{} has no /cli {} API: `{}` needs a newer platform",
                                              env.options.endpoint, apiWord, command),
                                  err);
  // A failure the platform explained shows the platform's message, with the original error kept as
  // the cause.
  if (api->explained) return base::Error::withCause(api->message, err);
  return err;
}

namespace {

// Shared by both commands: the token, the organizations, and one read per
// organization printed as it arrives, or with --json every record at the end, each
// carrying the slug it was read for.
template <class Read, class Print>
base::Result<void> reportOrgs(const base::Context& ctx, Environment& env, bool json, const std::string& apiWord,
                              const std::string& command, Read read, Print print) {
  auto cl = TESS_TRY(env.client());
  auto orgs = balanceOrgs(ctx, env, cl);
  if (!orgs) return base::fail(explainOrgFailure(env, orgs.error(), apiWord, command));
  auto& out = *env.io.out;
  // With --json and no organizations the loop prints an empty array instead of this line.
  if (orgs->empty() && !json) {
    out << ui::safeText(fmt::format("No organizations on {}\n", cl.base())) << std::flush;
    return {};
  }
  json::Json records = json::Json::array();
  for (size_t i = 0; i < orgs->size(); ++i) {
    auto answer = read(cl, (*orgs)[i]);
    // The first organization that fails ends the run; in text mode, earlier organizations have
    // already been printed.
    if (!answer) return base::fail(explainOrgFailure(env, answer.error(), apiWord, command));
    if (json) {
      // A record that comes back without its organization gets the slug it was read for, so
      // entries in the array can be told apart.
      if (answer->organization.empty()) answer->organization = (*orgs)[i];
      records.push_back(*answer);
      continue;
    }
    if (i > 0) out << "\n";
    print(out, *answer);
  }
  if (json) printJSON(out, records);
  return {};
}

struct BalanceOptions {
  int hours = 24;
  bool json = false;
};

struct LimitsOptions {
  bool json = false;
};

base::Result<void> runBalance(const base::Context& ctx, const BalanceOptions& o, Environment& env) {
  // Clamped once so the read and the printed window agree.
  int h = clampHours(o.hours);
  return reportOrgs(
      ctx, env, o.json, "credit", "tess balance",
      [&](const client::Client& cl, const std::string& org) { return client::readCredit(ctx, cl, org, h); },
      [&](std::ostream& out, const client::Credit& c) {
        printBalance(out, c, h);
        printTopUp(out, env, c);
      });
}

base::Result<void> runLimits(const base::Context& ctx, const LimitsOptions& o, Environment& env) {
  return reportOrgs(
      ctx, env, o.json, "limits", "tess limits",
      [&](const client::Client& cl, const std::string& org) { return client::readLimits(ctx, cl, org); },
      [](std::ostream& out, const client::Limits& l) { printLimits(out, l); });
}

}  // namespace

std::unique_ptr<Command> newBalanceCmd(Environment& env) {
  auto o = std::make_shared<BalanceOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "balance";
  cmd->aliases = {"credit"};
  cmd->shortHelp = "Show an organization's balance, burn rate and runway";
  cmd->longHelp =
      "Print the credit balance of your organizations, the mean hourly spend\n"
      "over the last --hours of metered usage, and how long the balance lasts\n"
      "at that rate.\n\n"
      "With --org (or `org:` in .tess.yml) it prints that organization only.\n"
      "Without one it prints every organization you belong to.\n\n"
      "The runway is a projection from the mean, not a promise: a deploy that\n"
      "adds containers changes the rate at once.";
  cmd->args = noArgs();
  // The value is clamped to 1..168 when it is used, not when it is parsed.
  cmd->flags().intVar(&o->hours, "hours", 0, 24, "hours of metered usage to average the burn rate over (1-168)");
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runBalance(self.context(), *o, env);
  };
  return cmd;
}

std::unique_ptr<Command> newLimitsCmd(Environment& env) {
  auto o = std::make_shared<LimitsOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "limits";
  cmd->shortHelp = "Show an organization's trust tier, ceilings, usage and capabilities";
  cmd->longHelp =
      "Print the trust tier of your organizations, each ceiling beside what\n"
      "is live against it, what the tier allows, and where to ask for more.\n\n"
      "With --org (or `org:` in .tess.yml) it prints that organization only.\n"
      "Without one it prints every organization you belong to.\n\n"
      "Usage is the declared footprint of what is live. A service that\n"
      "declares no limit counts at the shared-pool default, as the platform\n"
      "counts it when it decides a deploy.";
  cmd->args = noArgs();
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runLimits(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
