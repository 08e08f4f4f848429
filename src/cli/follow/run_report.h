// --json on deploy and start: the progress a person reads moves to standard error,
// and standard output carries one JSON object at the end that says how the run
// ended, for a script to read instead of scraping lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/records.h"

namespace tess::cli {

class Environment;

// What a run learnt on its way; each step fills in what it knows.
struct RunReport {
  std::string application;
  std::string deployment;
  std::string revisionID;
  int64_t sequence = 0;
  std::string status;  // the revision's last status seen
  std::string url;
  std::vector<client::Endpoint> endpoints;
};

// The word a script tests for the exit code of a deploy or start: "running",
// "detached" (tess stopped watching before the end: --detach, the detach answer, a
// newer revision), "dry run", "failed", "interrupted", "terminated", "hung up".
std::string exitMeaning(int code, const RunReport& report);

// Runs `run` with env's standard output pointing at standard error, then prints the
// report of how it went to the real standard output; the result is run's.
base::Result<void> runWithReport(const base::Context& ctx, Environment& env,
                                 const std::function<base::Result<void>(RunReport&)>& run);

}  // namespace tess::cli
