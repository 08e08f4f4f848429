// Closing a connection with a reset rather than an orderly shutdown, so the peer
// never receives what still waits in the send buffer.
#pragma once

#include <cstdint>

namespace tess::os {

// Makes the close of `socket` reset the connection. Best effort: a socket that
// refuses is closed the ordinary way.
void resetOnClose(std::intptr_t socket);

}  // namespace tess::os
