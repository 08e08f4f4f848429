// Money as the platform counts it (cents) and as people read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "cli/framework/environment.h"
#include "tessclient/client/api_error.h"

namespace tess::cli {

// "$12.34"; a negative amount keeps its sign after the dollar sign ("$-1.50").
std::string dollars(int64_t cents);

// The balance a refusal carries, or "unknown" when it carries none.
std::string balanceOrUnknown(std::optional<int64_t> cents);

// A refusal for want of credit, with the balance and where to top it up.
base::Error topUpRefusal(const Environment& env, const base::Error& err, const client::APIError& api);

}  // namespace tess::cli
