// Money as the platform counts it (cents) and as people read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tess::cli {

// "$12.34"; a negative amount keeps its sign after the dollar sign ("$-1.50").
std::string dollars(int64_t cents);

// The balance a refusal carries, or "unknown" when it carries none.
std::string balanceOrUnknown(std::optional<int64_t> cents);

}  // namespace tess::cli
