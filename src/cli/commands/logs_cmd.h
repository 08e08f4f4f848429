// tess logs: its failure wording, shared with its tests.
#pragma once

#include "base/error.h"

namespace tess::cli {

// The error tess logs reports for a failure of the logs stream: API refusals in the
// command's own words, everything else unchanged.
base::Error explainLogFailure(const base::Error& err);

}  // namespace tess::cli
