#include "cli/commands/dollars.h"

#include <fmt/format.h>

namespace tess::cli {

std::string dollars(int64_t cents) { return fmt::format("${:.2f}", static_cast<double>(cents) / 100); }

std::string balanceOrUnknown(std::optional<int64_t> cents) { return cents ? dollars(*cents) : "unknown"; }

}  // namespace tess::cli
