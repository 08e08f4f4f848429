// An answer that decoded but lacks what the caller needs is a failure of its own:
// a mint without its secret, a revocation that names nothing. Printing an empty line
// or storing an empty token would report a success that did not happen.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tess::client {

// "the answer to METHOD PATH has no \"FIELD\""
base::Error missingField(std::string_view method, std::string_view path, std::string_view field);

}  // namespace tess::client
