// Standard base64 (RFC 4648, with padding), as HTTP's Basic credentials use it.
#pragma once

#include <string>
#include <string_view>

namespace tess::base {

std::string base64Encode(std::string_view in);

// The bytes `in` encodes. Lenient, as the writers of the text we read are not
// ours: characters outside the alphabet (line breaks, say) are skipped, the first
// '=' ends the data, and a trailing fraction of a byte is dropped. Never fails;
// callers check what the bytes must hold.
std::string base64Decode(std::string_view in);

}  // namespace tess::base
