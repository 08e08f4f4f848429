// One line on standard error for every request tess sends, when the user asks to see
// them (TESS_DEBUG=api, --verbose): method, URL, status and time to the answer. What
// would hand over an account never shows: the Authorization header's value, the
// password of a URL, and query values whose names say they are secret.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "net/http_client.h"

namespace tess::net {

// Where the lines go; empty turns the log off (the default). Called from any thread,
// one whole line at a time, never two at once.
void setRequestLog(std::function<void(const std::string& line)> sink);
bool requestLogOn();

// url with its secrets replaced by "REDACTED": a password before the host, the
// values of query parameters named like token, secret, password, key, signature or
// code, and the bearer token of `headers` wherever it appears.
std::string redactedURL(std::string_view url, const Headers& headers = {});

// "api: GET URL -> 200 in 12ms (Authorization: Bearer REDACTED)"; without a status
// "api: GET URL -> failed after 3ms: connection refused".
void logRequest(std::string_view method, std::string_view url, const Headers& headers, int status,
                std::string_view failure, base::Duration took);

}  // namespace tess::net
