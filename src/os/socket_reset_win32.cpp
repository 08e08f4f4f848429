/*
 * Sets a zero-timeout linger through Winsock's char-pointer argument, so the close resets the
 * connection; a failed setsockopt is ignored.
 */
#include "os/socket_reset.h"

#include <winsock2.h>

namespace tess::os {

void resetOnClose(std::intptr_t socket) {
  linger l{1, 0};
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

}  // namespace tess::os
