// The shape of a compose file: which keys exist at each level and what kind of value
// each takes. Checked on every file after interpolation, before normalisation, so
// that messages point at the line the user wrote. Scalars of typed fields are
// converted on the way (`scale: "3"` becomes the integer 3, `read_only: "true"` the
// boolean), as substitution only ever produces strings.
#pragma once

#include <string>
#include <vector>

#include "compose/node.h"

namespace tess::compose {

// `root` is one file's tree. Values taken though Compose warns about them (YAML 1.1
// booleans) add a line to `warnings`.
base::Result<void> checkSchema(Node& root, std::vector<std::string>& warnings);

}  // namespace tess::compose
