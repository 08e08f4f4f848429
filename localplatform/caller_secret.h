// The secret a caller presents, and how it is compared with the one we hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "localplatform/request.h"

namespace tess::localplatform {

// The token of an "Authorization: Bearer <token>" header, or "" without one. The
// scheme is matched without regard to case, as HTTP authentication schemes are.
std::string bearerOf(const Request& req);

// The cookie a browser signed in to the pages carries the API token in.
inline constexpr std::string_view kPageCookie = "tessary_token";
// Its value in the request's Cookie header, if any.
std::optional<std::string> pageCookie(const Request& req);

// Whether a presented secret equals the held one, in a time that tells neither how
// much of it matched nor how long the held one is.
bool sameSecret(const std::string& presented, const std::string& held);

}  // namespace tess::localplatform
