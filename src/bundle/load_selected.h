// From the user's compose files to the bundle a deploy uploads: load, narrow to the
// selection, resolve what only this machine can read, drop what the platform does not
// keep, serialise, and pack every build context.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "bundle/bundle.h"
#include "bundle/local_files.h"
#include "compose/loader.h"

namespace tess::bundle {

// Called just before each build context is packed: service, index from 0, count.
using PackProgress = std::function<void(const std::string& service, int index, int total)>;
// Receives the loader's warnings (unset variables and the like), without prefix.
using WarningSink = std::function<void(const std::string&)>;

struct Document {
  compose::Project project;
  std::vector<Dropped> droppedMounts;
  std::vector<MountSecret> mountSecrets;
  std::vector<ShellVariables> shellVariables;
  std::vector<LocalFile> localFiles;
  std::string composeYAML;
};

// The document steps: everything up to and including serialisation, with no packing.
// Nothing outside the project directory is read unless `allowed` allows it.
base::Result<Document> loadDocument(const base::Context& ctx, const std::vector<std::string>& files,
                                    const Selection& selection, const WarningSink& warn = {},
                                    const compose::Options& base = {}, const OutsideAllowed& allowed = {});

// The same, and every build context packed. `base` gives the loader's options
// (working directory, environment) for tests and callers that do not run in the
// project's directory.
base::Result<Bundle> loadSelected(const base::Context& ctx, const std::vector<std::string>& files,
                                  const PackProgress& progress, const Selection& selection,
                                  const WarningSink& warn = {}, const compose::Options& base = {},
                                  const OutsideAllowed& allowed = {});

}  // namespace tess::bundle
