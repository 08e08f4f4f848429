// An event that becomes set when a context ends, so that a wait on system handles
// also wakes for cancellation.
#pragma once

#include "base/context.h"

namespace tess::os {

class ContextWake {
public:
  explicit ContextWake(const base::Context& ctx);
  ~ContextWake();
  ContextWake(const ContextWake&) = delete;
  ContextWake& operator=(const ContextWake&) = delete;

  void* handle() const { return event_; }  // a HANDLE; null if none could be made

private:
  void* event_;
  base::Context::Registration registration_;
};

}  // namespace tess::os
