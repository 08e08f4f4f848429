#include "os/name_services.h"

namespace tess::os {

// Windows resolves through its own services; nothing is loaded into the process.
void useBuiltInNameServicesWhenStatic() {}

}  // namespace tess::os
