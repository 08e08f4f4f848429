/*
 * Linger is turned on with a zero timeout, so close resets the connection and discards unsent
 * data; a failure is ignored.
 */
#include "os/socket_reset.h"

#include <sys/socket.h>

namespace tess::os {

void resetOnClose(std::intptr_t socket) {
  linger l{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace tess::os
