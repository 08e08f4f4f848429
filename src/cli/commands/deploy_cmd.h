// The deploy command's options record, and the pieces of the command that other code
// and tests reach: what its flags ask of the follow, how a refused upload is told
// apart, and the clean-up of temporary archives.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/iostreams.h"
#include "cli/follow/follow.h"
#include "upload/deployment.h"

namespace tess::cli {

struct DeployOptions {
  std::optional<std::string> app;
  std::optional<std::string> deployment;
  std::optional<bool> dryRun;  // else `dry-run:` in the project file
  bool detach = false;
  bool noBuildLogs = false;
  bool strictSuperseded = false;
  bool noWaitHealth = false;
  bool force = false;
  std::string profile;
  std::vector<std::string> services;
  bool watch = false;
  std::vector<std::string> watchRoots;
  std::vector<std::string> allowOutside;  // with $TESS_ALLOW_OUTSIDE
  bool browser = false;
  std::optional<std::string> onInterrupt;
  bool json = false;
};

// How deploy follows its revision: build output unless --no-build-logs, the failure
// page with --browser, the resolved on-interrupt answer, a superseded revision failing
// only with --strict-superseded, and the health wait unless --no-wait-health.
FollowOptions followOptions(const DeployOptions& o, const std::string& onInterrupt, RunReport* report = nullptr);

// The live revision an upload was identical to (409 naming a revision that is
// pending, building, built, deploying or running); none for any other error.
std::optional<upload::Deployment> identicalRevision(const base::Error& err);

// Prints what the upload collided with, when it names a revision, and returns err.
// The link is made as `display` allows.
base::Error withCollision(std::ostream& out, base::Display display, const base::Error& err);

// Deletes each file, ignoring failures.
void removeFiles(const std::vector<std::string>& paths);

}  // namespace tess::cli
