// Standard base64 (RFC 4648, with padding), as HTTP's Basic credentials use it.
#pragma once

#include <string>
#include <string_view>

namespace tess::base {

std::string base64Encode(std::string_view in);

}  // namespace tess::base
