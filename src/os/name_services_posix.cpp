#include "os/name_services.h"

#include <nss.h>

namespace tess::os {

void useBuiltInNameServicesWhenStatic() {
#ifdef TESS_STATIC_LIBC
  // Since glibc 2.34 the files and dns services are part of the C library itself, so
  // naming only them loads nothing.
  for (const char* db : {"passwd", "group", "services", "protocols"})
    __nss_configure_lookup(db, "files");
  __nss_configure_lookup("hosts", "files dns");
#endif
}

}  // namespace tess::os
