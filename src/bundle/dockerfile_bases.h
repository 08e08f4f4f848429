// The images a build starts from, read from the FROM instructions of its
// Dockerfile, for the decisions about which base images to forward.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "bundle/bundle.h"

namespace tess::bundle {

// Carried by the error of a Dockerfile that could not be read to its end: the
// images found before the failure.
struct PartialBases {
  std::vector<std::string> images;
};

// The images named by the Dockerfile's FROM instructions, in order of
// appearance, duplicates included. Stages started from "scratch", from an
// image that a build argument decides ("$"), or from an earlier stage's alias
// are left out.
base::Result<std::vector<std::string>> dockerfileBases(const std::string& path);

// The base images of a built service: its Dockerfile's bases that do not name
// one of its additional contexts, each once, followed by one entry per
// additional context that is a "docker-image://" reference.
base::Result<std::vector<BaseImage>> baseImages(const Context& c);

}  // namespace tess::bundle
