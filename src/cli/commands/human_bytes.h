// The commands print byte counts the way the rest of the program words them.
#pragma once

#include "base/human_bytes.h"

namespace tess::cli {

using base::humanBytes;

}  // namespace tess::cli
