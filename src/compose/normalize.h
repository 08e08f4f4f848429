// Short syntax to long syntax, so that merging and every later step see one form:
// build, volumes, ports, environment, labels, env_file, secrets and configs entries,
// depends_on, networks, healthcheck tests, command and entrypoint, and top-level
// resources. Tags (`!reset`, `!override`) stay on the values they were written on.
#pragma once

#include "compose/node.h"

namespace tess::compose {

// One file's tree, after checkSchema.
base::Result<void> normalizeFile(Node& root);

// Shell-style word splitting of a command string ("" is an empty argument).
base::Result<std::vector<std::string>> splitWords(std::string_view s);

}  // namespace tess::compose
