// Text from the network that must reach a JSON decoder or a screen whole, even when
// a byte of it is not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tess::base {

// s with every byte that does not belong to a valid UTF-8 encoding replaced by
// U+FFFD; valid text comes back unchanged.
std::string validUTF8(std::string_view s);

}  // namespace tess::base
