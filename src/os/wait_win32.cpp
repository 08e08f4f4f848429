#include "os/wait.h"

#include <io.h>
#include <windows.h>

#include <chrono>

#include "os/context_wake_win32.h"

namespace tess::os {

namespace {

// Whether a read from h would not block: input waits, or the writer has gone.
bool pipeReadable(HANDLE h) {
  DWORD avail = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) return true;  // broken: a read ends at once
  return avail > 0;
}

}  // namespace

base::Result<Readiness> waitReadable(int fd, const base::Context& ctx, std::optional<base::Duration> timeout) {
  if (ctx.done()) return Readiness::ended;
  auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return base::failf("wait for input: not an open descriptor");
  ContextWake wake(ctx);
  if (!wake.handle()) return base::failf("wait: error {}", ::GetLastError());
  auto until = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  DWORD type = ::GetFileType(h);
  for (;;) {
    DWORD ms = INFINITE;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Readiness::timedOut;
      ms = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
    }
    if (type == FILE_TYPE_PIPE) {
      // An anonymous pipe's handle is never signalled: look, then sleep on the context.
      if (pipeReadable(h)) return Readiness::readable;
      if (::WaitForSingleObject(wake.handle(), ms < 10 ? ms : 10) == WAIT_OBJECT_0) return Readiness::ended;
      continue;
    }
    if (type != FILE_TYPE_CHAR) return Readiness::readable;  // a file never blocks
    HANDLE hs[2] = {wake.handle(), h};
    DWORD r = ::WaitForMultipleObjects(2, hs, FALSE, ms);
    if (r == WAIT_OBJECT_0) return Readiness::ended;
    if (r == WAIT_OBJECT_0 + 1) return Readiness::readable;
    if (r == WAIT_FAILED) return Readiness::readable;  // not waitable (NUL): a read will not block
  }
}

}  // namespace tess::os
