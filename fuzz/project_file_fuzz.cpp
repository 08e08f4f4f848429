// The project file (.tess.yml): YAML decoded strictly into the settings record.
#include "config/project.h"
#include "fuzz/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tess::fuzz::MemoryFile file;
  auto p = tess::config::parseProjectFile(file.hold(data, size));
  if (p) (void)p->composeFiles();
  return 0;
}
