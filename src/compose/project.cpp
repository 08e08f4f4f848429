/*
 * Accessors over a Project's merged document. The non-const services() guarantees that model is a
 * mapping with a "services" mapping, creating or replacing them if needed. The const overloads
 * never modify anything and fall back to a shared static empty mapping. Name lists are returned
 * sorted so that output does not depend on document order.
 */
#include "compose/project.h"

#include <algorithm>

namespace tess::compose {

namespace {
// This is built once as a function-local static and shared by every const caller that finds no
// services block.
const Node& emptyMapping() {
  static const Node n = Node::mapping();
  return n;
}
}  // namespace

Node& Project::services() {
  // A model that is not a mapping is replaced outright by an empty one. Any value it held is lost.
  if (!model.isMap()) model = Node::mapping();
  Node* s = model.find("services");
  // A "services" key holding a non-mapping value is overwritten with an empty mapping.
  if (!s || !s->isMap()) s = &model.set("services", Node::mapping());
  return *s;
}

const Node& Project::services() const {
  const Node* s = model.find("services");
  return s && s->isMap() ? *s : emptyMapping();
}

// The non-const lookup goes through services(), so even looking up a missing name creates the
// services block.
Node* Project::service(std::string_view name) { return services().find(name); }
const Node* Project::service(std::string_view name) const { return services().find(name); }

std::vector<std::string> Project::serviceNames() const {
  auto names = services().keys();
  // Sorting is by byte order, so "Web" sorts before "api".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Project::disabledServiceNames() const {
  auto names = disabled.keys();
  std::sort(names.begin(), names.end());
  return names;
}

Node* Project::block(std::string_view key) {
  Node* b = model.find(key);
  return b && b->isMap() ? b : nullptr;
}

const Node* Project::block(std::string_view key) const {
  const Node* b = model.find(key);
  return b && b->isMap() ? b : nullptr;
}

// Returns a copy of the value, or nullopt when the key is absent. A key with an empty value still
// returns "".
std::optional<std::string> Project::env(std::string_view key) const {
  auto it = environment.find(std::string(key));
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

}  // namespace tess::compose
