// One compose file on its way into a project: read, substituted, checked, normalised,
// its paths made absolute, then its `extends` and `include` resolved. Shared by the
// loader and by the files that `extends` and `include` pull in.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "compose/interpolation.h"
#include "compose/node.h"

namespace tess::compose {

struct FileLoader {
  const base::Context* ctx = nullptr;
  Lookup lookup;                        // interpolation environment
  std::set<std::string>* unset = nullptr;  // variables used without a value
  std::vector<std::string>* warnings = nullptr;  // what was taken though Compose warns about it
  std::string workingDir;               // for shorter file names in messages
  std::map<std::string, Node> cache;    // prepared files pulled in by extends, by path and base

  // How a file appears in messages: relative to the working directory when inside it.
  std::string displayName(const std::string& path) const;

  // Reads and parses a file.
  base::Result<Node> read(const std::string& path) const;
  // Substitution, schema, normalisation and paths against baseDir.
  base::Result<void> prepare(Node& root, const std::string& baseDir) const;
  // read + prepare, cached.
  base::Result<const Node*> prepared(const std::string& path, const std::string& baseDir);

  // Replaces every service that extends another by the merged result.
  base::Result<void> resolveExtends(Node& root, const std::string& path, const std::string& baseDir);
  // Copies the resources of every included project into root and removes `include`.
  base::Result<void> resolveIncludes(Node& root, const std::string& path, const std::string& projectDir,
                                     std::vector<std::string>& chain);

private:
  base::Result<Node> resolveService(const Node& root, const std::string& path, const std::string& baseDir,
                                    const std::string& name, std::vector<std::string>& chain);
};

}  // namespace tess::compose
