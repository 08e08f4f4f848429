// Waiting on a descriptor while a context may end: the one place blocking reads
// learn that their caller gave up.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/error.h"

namespace tess::os {

enum class Readiness {
  readable,  // input waits, or the far end closed (a read will not block)
  ended,     // the context ended first
  timedOut,  // the timeout passed first
};

// Waits until fd is readable, ctx ends or timeout passes (none: no limit). An
// interrupted wait is resumed; a context that has already ended wins at once.
base::Result<Readiness> waitReadable(int fd, const base::Context& ctx,
                                     std::optional<base::Duration> timeout = std::nullopt);

}  // namespace tess::os
