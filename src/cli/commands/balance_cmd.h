// tess balance and tess limits: an organization's credit and runway, its tier,
// ceilings and capabilities.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/overview.h"

namespace tess::cli {

class Environment;

// The hours averaged over, kept inside 1..168.
int clampHours(int hours);
// The organization in effect, else every organization of the account.
base::Result<std::vector<std::string>> balanceOrgs(const base::Context& ctx, const Environment& env,
                                                   const client::Client& cl);
// Mean hourly spend in cents over all debits; refunds count as no spend.
double meanSpendCents(const client::Credit& c);
void printBalance(std::ostream& out, const client::Credit& c, int hours);
// "  top up:  <billing link>" under a used-up balance that may not run negative, when
// the platform says where.
void printTopUp(std::ostream& out, const Environment& env, const client::Credit& c);
std::string runwayLine(const client::Credit& c);
std::string humaniseRunway(base::Duration d);
void printLimits(std::ostream& out, const client::Limits& l);
std::string tierName(const client::Limits& l);
// "1.00 core" or "%.2f cores"; none without a ceiling.
std::optional<std::string> coresCeiling(std::optional<int64_t> nanos);
base::Error explainOrgFailure(const Environment& env, const base::Error& err, const std::string& apiWord,
                              const std::string& command);

}  // namespace tess::cli
