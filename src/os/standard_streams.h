// The process's own standard streams, with their terminal and colour state.
#pragma once

#include "base/iostreams.h"

namespace tess::os {

// Unbuffered where it matters for progress lines; standard output remembers why a
// write failed (os/fd_output.h).
base::IOStreams standardStreams();

bool isTerminal(int fd);

}  // namespace tess::os
