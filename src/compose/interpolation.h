// Variable substitution in compose values: $VAR, ${VAR}, ${VAR:-d}, ${VAR-d},
// ${VAR:?msg}, ${VAR?msg}, ${VAR:+r}, ${VAR+r} and $$ for a literal dollar. The text
// after an operator may nest further substitutions and is evaluated only when the
// operator needs it.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "compose/node.h"

namespace tess::compose {

using Lookup = std::function<std::optional<std::string>(std::string_view)>;

// Raised by ${VAR?msg} and ${VAR:?msg}; carried as the payload of the error.
struct RequiredVariable {
  std::string name;
};

// Variables named TESS_* hold tess's own settings, the API token among them: a
// project never reads them, so a reference to one is an error (payload
// ReservedVariable) rather than a lookup.
bool isReservedVariable(std::string_view name);
base::Error reservedVariableError(std::string_view name);
struct ReservedVariable {
  std::string name;
};

// Carried by the error of a result longer than Interpolator::maxBytes.
struct ValueTooLong {};

struct Interpolator {
  Lookup lookup;
  std::set<std::string>* unset = nullptr;  // names used without a value and without a default
  // The longest result allowed, in bytes; 0: no limit. Where values may refer to one
  // another (env files), each reference can multiply the length.
  size_t maxBytes = 0;

  // The substituted text. Errors: a required variable without a value (payload
  // RequiredVariable), a reserved variable (payload ReservedVariable) or a malformed
  // form.
  base::Result<std::string> expand(std::string_view s) const;

  // Substitutions nest at most this deep inside one another's text; deeper nesting
  // is refused instead of recursed into without end.
  static constexpr int maxNesting = 64;

private:
  base::Result<std::string> expandNested(std::string_view s, int nesting) const;
  base::Result<std::optional<std::string>> find(const std::string& name) const;
};

// Substitutes every string value of the tree (never mapping keys). A malformed form
// fails at once with the file and line; a required variable without a value is
// recorded on the node (Node::pending), so that an override file may replace it.
base::Result<void> interpolateTree(Node& root, const Interpolator& in);

// Raises the first deferred failure still present in the tree.
base::Result<void> raisePending(const Node& root);

}  // namespace tess::compose
