#include "os/context_wake_posix.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tess::os {

ContextWake::ContextWake(const base::Context& ctx) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  int fd = fd_;
  registration_ = ctx.onDone([fd] {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
  });
}

ContextWake::~ContextWake() {
  // Released first: the callback may be writing to the descriptor on another thread.
  registration_.release();
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tess::os
