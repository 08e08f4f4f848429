#include "os/context_wake_win32.h"

#include <windows.h>

namespace tess::os {

ContextWake::ContextWake(const base::Context& ctx) : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  HANDLE ev = event_;
  if (ev) registration_ = ctx.onDone([ev] { ::SetEvent(ev); });
}

ContextWake::~ContextWake() {
  // Released first: the callback may be setting the event on another thread.
  registration_.release();
  if (event_) ::CloseHandle(event_);
}

}  // namespace tess::os
