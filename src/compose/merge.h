// Merging of normalised trees: a later file over an earlier one, and a local service
// over the base service it extends. Mappings merge key by key, scalars and
// command-like lists are replaced, ports, volumes, devices, secrets and configs are
// unique by their key, other lists are appended. `!reset` removes a value and
// `!override` replaces it whole.
#pragma once

#include "compose/node.h"

namespace tess::compose {

enum class MergeMode { Override, Extends };

// Lays `over` (a whole file) on top of `base`.
void mergeFiles(Node& base, const Node& over);

// Lays the service `over` on top of the service `base`.
void mergeService(Node& base, const Node& over, MergeMode mode);

// Removes values still tagged `!reset` and forgets `!override` tags, once every merge is done.
void consumeTags(Node& root);

}  // namespace tess::compose
