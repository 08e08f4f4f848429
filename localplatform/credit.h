// Credit and limits of organizations, under "credit" and "limits" in the state: what
// an organization may spend and run. Tests set them through the admin API; an
// organization never set has a small positive balance and the standard tier.
#pragma once

#include <string>

#include "localplatform/state.h"

namespace tess::localplatform {

// {"balanceCents", "allowsNegativeBalance", "warning", "hourlyCents", optional "debits"}.
Json creditOf(const Json& doc, const std::string& org);
// New work is refused: the balance is used up and may not go below zero.
bool balanceUsedUp(const Json& credit);
// The 402 answer that refusal gives.
Json paymentRequired(const Json& credit, const std::string& org, const std::string& baseURL);
// {"tier", "tierLabel", "tierDescription", "ceilings", "usage", "capabilities", "supportUrl"}.
Json limitsOf(const Json& doc, const std::string& org);

}  // namespace tess::localplatform
