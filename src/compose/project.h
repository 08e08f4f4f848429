// A loaded compose project: its name, directory and environment, and the merged,
// normalised document. Services that profiles leave out are kept apart in
// `disabled`, so that selections and messages can still name them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compose/node.h"

namespace tess::compose {

struct Project {
  std::string name;
  std::string workingDir;                          // absolute
  std::map<std::string, std::string> environment;  // what interpolation and env files see
  Node model;     // mapping: name, services, networks, volumes, secrets, configs, models, x-*
  Node disabled;  // mapping: services left out by the active profiles or by a selection
  std::vector<std::string> warnings;

  // Enabled services (never null: an empty mapping when there are none).
  Node& services();
  const Node& services() const;
  Node* service(std::string_view name);
  const Node* service(std::string_view name) const;
  // Sorted names of the enabled services.
  std::vector<std::string> serviceNames() const;
  std::vector<std::string> disabledServiceNames() const;
  // A top-level block ("volumes", "secrets", ...), or nullptr.
  Node* block(std::string_view key);
  const Node* block(std::string_view key) const;

  std::optional<std::string> env(std::string_view key) const;
};

// Keeps only the named services, without their dependencies: every other service is
// disabled, and depends_on entries and links pointing to a service not named are removed.
base::Result<void> selectServices(Project& p, const std::vector<std::string>& names);

// Drops the top-level networks, volumes, secrets, configs and models that no enabled
// service uses.
void pruneUnused(Project& p);

// The names (never the values) one service took from this shell's environment.
struct ShellTaken {
  std::vector<std::string> environment;  // valueless environment entries, in document order
  std::vector<std::string> buildArgs;    // bare build args
};

// Merges one service's env files into its environment and removes its env_file list.
// Entries of `environment` win; a valueless entry takes this shell's value, else an
// env file's, else stays unset with a warning in p.warnings. Bare build args take this
// shell's value or are left out with a warning. A TESS_* name is an error.
base::Result<ShellTaken> resolveServiceEnvironment(Project& p, const std::string& service);

// Carried by a failure of resolveServiceEnvironment on one env file: line 0 when the
// file could not be read. The reason quotes nothing of the file's values.
struct EnvFileError {
  std::string path;
  int line = 0;
  std::string reason;
};

// The document as YAML: two-space indentation, keys in a stable order, every literal
// $ written as $$ so that the output loads again.
std::string serialize(const Project& p);
// Any subtree in the same form (keys sorted by byte order).
std::string toYAML(const Node& n);

}  // namespace tess::compose
