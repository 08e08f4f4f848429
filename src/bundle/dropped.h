// What the platform does not act on. Volume mounts other than named volumes are
// removed from the document (they would not survive the next deploy); keys outside
// the supported tables stay in the document and are only reported.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "compose/node.h"
#include "compose/project.h"

namespace tess::bundle {

// A key name and the keys allowed below it; an empty tree is a leaf.
struct Tree {
  std::map<std::string, Tree> children;
};

// The supported keys below a service's deploy.
const Tree& deployTree();

// Removes bind, tmpfs and anonymous-volume mounts from every service, in place.
std::vector<Dropped> dropUnnamedVolumes(compose::Project& p);

// The keys of a serialised document that the platform does not act on: top-level
// keys first, then service by service, each level in byte order.
base::Result<std::vector<Dropped>> droppedKeys(const std::string& composeYAML);

// The keys of `value` (when a mapping) outside `allowed`, with their dotted paths.
std::vector<Dropped> droppedBelow(const std::string& service, const std::string& prefix, const compose::Node& value,
                                  const Tree& allowed);

}  // namespace tess::bundle

namespace tess::bundle {

// The plan's "Dropped:" block, one line each (no trailing newlines): a heading with
// the count, then every entry indented. Empty for an empty list.
std::vector<std::string> droppedPlanLines(const std::vector<Dropped>& dropped);

}  // namespace tess::bundle
