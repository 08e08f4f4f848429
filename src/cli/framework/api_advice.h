// The line of advice under a refused request, added once by the entry: a rejected
// token says which token and how to replace it, a rate limit says how long to wait,
// and an endpoint with a path that only meets 404s says the path is probably wrong.
#pragma once

#include <optional>

#include "base/error.h"

namespace tess::cli {

class Environment;

// A 404 without the platform's own words, from an endpoint that has a path
// ("https://host/api"): the path is the likelier fault, and this error says so and
// how to drop it. Nothing for any other error or endpoint.
std::optional<base::Error> wrongEndpointPath(const Environment& env, const base::Error& err);

// A 404 as wrongEndpointPath words it, or err with a second line of advice when it
// holds a 401 or 429 answer; else err unchanged. The advice's cause is err, so what
// err carries stays reachable.
base::Error adviseOnAPIError(Environment& env, const base::Error& err);

}  // namespace tess::cli
