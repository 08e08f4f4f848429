#pragma once

#include <string>
#include <string_view>

namespace tess::detect {

// A name the platform accepts: lower-case ASCII letters, digits and single hyphens,
// no hyphen at either end, at most 63 characters. Every other character (after full
// Unicode lower-casing) becomes a separator. May be empty.
std::string slugify(std::string_view text);

}  // namespace tess::detect
