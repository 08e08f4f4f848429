#include "os/binary_mode.h"

namespace tess::os {

void setBinaryMode(int) {}

}  // namespace tess::os
