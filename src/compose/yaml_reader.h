// Reads one YAML file into the loader's tree: anchors and aliases copied, `<<` merge
// keys applied (explicit keys win, then the merged mappings in the order listed),
// duplicate keys rejected, `!reset` and `!override` kept as tags, plain scalars typed
// by the YAML core schema.
#pragma once

#include <string>
#include <string_view>

#include "compose/node.h"

namespace tess::compose {

// `name` is how the file appears in messages. An empty document gives a Null node.
base::Result<Node> readYAML(std::string_view text, const std::string& name);

}  // namespace tess::compose
