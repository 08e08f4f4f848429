// Short syntax to long syntax, so that merging and every later step see one form:
// build, volumes, ports, environment, labels, env_file, secrets and configs entries,
// depends_on, networks, healthcheck tests, command and entrypoint, and top-level
// resources. Tags (`!reset`, `!override`) stay on the values they were written on.
#pragma once

#include "compose/node.h"

namespace tess::compose {

// One file's tree, after checkSchema.
base::Result<void> normalizeFile(Node& root);

// A build mapping without a context builds `dir`, the directory of the project or of
// the file the service came from. Safe before merging: it fills only what no file set
// for that service so far, and what a later file sets replaces it.
void fillBuildContext(Node& root, const std::string& dir);
void fillServiceBuildContext(Node& svc, const std::string& dir);

// Once everything is merged: the context (projectDir) and the Dockerfile
// ("Dockerfile" unless dockerfile_inline) that no file set; both dockerfile and
// dockerfile_inline set is an error.
base::Result<void> fillBuildDefaults(Node& root, const std::string& projectDir);

// Shell-style word splitting of a command string ("" is an empty argument).
base::Result<std::vector<std::string>> splitWords(std::string_view s);

}  // namespace tess::compose
