/*
 * Reads the host name via gethostname; any failure gives empty text.
 */
#include "os/host_name.h"

#include <unistd.h>

namespace tess::os {

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace tess::os
