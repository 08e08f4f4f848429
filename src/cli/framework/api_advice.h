// The line of advice under a refused request, added once by the entry: a rejected
// token says which token and how to replace it, a rate limit says how long to wait.
#pragma once

#include "base/error.h"

namespace tess::cli {

class Environment;

// err with a second line of advice when it holds a 401 or 429 answer; else err
// unchanged. The advice's cause is err, so what err carries stays reachable.
base::Error adviseOnAPIError(Environment& env, const base::Error& err);

}  // namespace tess::cli
