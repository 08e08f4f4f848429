// The process's own standard streams, asked once whether they are terminals.
#pragma once

#include "base/iostreams.h"

namespace tess::os {

// Standard input, output and error (output unbuffered by the C library, so a failed
// write keeps its reason), with their terminal and colour state.
base::IOStreams standardStreams();

}  // namespace tess::os
