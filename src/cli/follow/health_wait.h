// After a deploy reaches "running", its containers are up but the services behind
// its web endpoints may still be starting. The health wait probes them until each
// answers, for at most two minutes, and never decides the deploy's outcome.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace tess::cli {

class Environment;

inline constexpr base::Duration kHealthLimit = std::chrono::seconds(120);
inline constexpr base::Duration kHealthSweepPause = std::chrono::seconds(2);
inline constexpr base::Duration kHealthProbeLimit = std::chrono::seconds(5);

// Probes the URLs until all answer below 500, 120 s pass, a key is pressed or ctx
// ends, with a status line on standard output. The Ctrl-C byte typed in raw mode is
// errInterrupted, and the end of ctx (a signal) is its cause; running out of time is
// reported on the status line and is not an error.
// Time is read from the environment's clock and passed with its `sleep` hook, so
// tests need not wait.
base::Result<void> waitForHealth(const base::Context& ctx, Environment& env, const std::vector<std::string>& urls);

// One GET without following redirects: healthy when any answer below 500 comes back.
// An unhealthy answer's Retry-After goes to `retryAfter` when given.
bool probe(const base::Context& ctx, const std::string& url, base::Duration* retryAfter = nullptr);

}  // namespace tess::cli
