// Pieces of the deploy command that other code and tests reach: how a refused
// upload is told apart, and the clean-up of temporary archives.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "upload/deployment.h"

namespace tess::cli {

// The live revision an upload was identical to (409 naming a revision that is
// pending, building, built, deploying or running); none for any other error.
std::optional<upload::Deployment> identicalRevision(const base::Error& err);

// Prints what the upload collided with, when it names a revision, and returns err.
base::Error withCollision(std::ostream& out, int outFd, const base::Error& err);

// Deletes each file, ignoring failures.
void removeFiles(const std::vector<std::string>& paths);

}  // namespace tess::cli
