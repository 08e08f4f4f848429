// What a bearer token may hold. A token travels in an HTTP header, so a line break
// in it would add headers of the sender's choosing, and a space or a control
// character is never part of a real token (only a sign of a bad copy). Every place a
// token comes from is checked, and the message names the place, never the token.
#pragma once

#include <string_view>

#include "base/error.h"

namespace tess::client::config {

// Why `token` cannot be used ("is empty", "holds a line break", ...), or "" when it can.
std::string_view tokenFlaw(std::string_view token);

// Refuses a flawed token: "refusing the API token from <source>: it holds a line
// break", with `advice` after a dash when given.
base::Result<void> checkToken(std::string_view token, std::string_view source, std::string_view advice = "");

}  // namespace tess::client::config
