/*
 * Blocks in poll on the caller's descriptor and on a wake descriptor tied to the context,
 * recomputing the time left on each pass so an interrupted poll resumes with only the remaining
 * budget.
 */
#include "os/wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "os/atomic_file.h"
#include "os/context_wake_posix.h"

namespace tess::os {

base::Result<Readiness> waitReadable(int fd, const base::Context& ctx, std::optional<base::Duration> timeout) {
  if (ctx.done()) return Readiness::ended;
  ContextWake wake(ctx);
  if (wake.fd() < 0) return base::failf("wait: {}", base::errnoText(errno));
  auto until = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  for (;;) {
    int ms = -1;
    if (until) {
      // Rounding up turns 0.4 ms left into a 1 ms poll rather than 0, which would report timedOut
      // before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Readiness::timedOut;
      ms = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    int r = ::poll(p, 2, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::failf("wait for input: {}", base::errnoText(errno));
    // Checked before the caller's descriptor, so an ended context wins over waiting input.
    if (p[1].revents & POLLIN) return Readiness::ended;
    if (p[0].revents) return Readiness::readable;
  }
}

}  // namespace tess::os
