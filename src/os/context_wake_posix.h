// A descriptor that becomes readable once a context ends, for poll() loops that
// wait on several descriptors at once. POSIX only: other code waits through wait.h.
#pragma once

#include "base/context.h"

namespace tess::os {

class ContextWake {
public:
  explicit ContextWake(const base::Context& ctx);
  ~ContextWake();
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

  // Readable (POLLIN) from the moment the context ends. Owned here; never read or close it.
  int fd() const { return fd_; }

private:
  int fd_;
  base::Context::Registration registration_;
};

}  // namespace tess::os
