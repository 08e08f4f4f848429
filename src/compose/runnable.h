// What a service needs to run at all, checked once the files are merged: an image
// or a build, durations the engine can read, port protocols it knows.
#pragma once

#include <string>

#include "base/error.h"
#include "compose/node.h"

namespace tess::compose {

// Port protocols are lower-cased in place.
base::Result<void> checkRunnable(const std::string& service, Node& svc);

}  // namespace tess::compose
