/*
 * Formats cents as dollars and builds a credit refusal: the API's message, the balance and a
 * billing link, wrapping the original error as its cause.
 */
#include "cli/commands/dollars.h"

#include <fmt/format.h>

namespace tess::cli {

// Goes through double and rounds to two places, so 1234 gives "$12.34".
std::string dollars(int64_t cents) { return fmt::format("${:.2f}", static_cast<double>(cents) / 100); }

std::string balanceOrUnknown(std::optional<int64_t> cents) { return cents ? dollars(*cents) : "unknown"; }

base::Error topUpRefusal(const Environment& env, const base::Error& err, const client::APIError& api) {
  return base::Error::withCause(fmt::format("{}\nBalance: {}. Top up at {}", api.error(),
                                            balanceOrUnknown(api.balanceCents),
                                            env.errLink(api.billingUrl, api.billingUrl)),
                                err);
}

}  // namespace tess::cli
