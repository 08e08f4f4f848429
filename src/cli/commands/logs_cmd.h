// tess logs: its failure wording, shared with its tests.
#pragma once

#include "base/error.h"

namespace tess::cli {

class Environment;

// The error tess logs reports for a failure of the logs stream: API refusals in the
// command's own words, everything else unchanged.
base::Error explainLogFailure(const Environment& env, const base::Error& err);

}  // namespace tess::cli
