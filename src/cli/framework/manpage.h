// Manual pages generated from the command tree, so they always say what the help
// says: tess(1) for the root and tess-<path>(1) for every visible command below it
// (tess-deploy(1), tess-service-create(1)). The build writes them with the hidden
// `tess manpages <dir>` and installs them beside the binary.
#pragma once

#include <string>
#include <vector>

#include "cli/framework/command.h"

namespace tess::cli {

struct ManPage {
  std::string file;  // "tess-service-create.1"
  std::string text;  // roff source
};

// One page per visible command of the tree below root, root first. `help` is left
// out: its page would only say that the other pages exist. version and date go in
// the footer and header.
std::vector<ManPage> manPages(Command& root, const std::string& version, const std::string& date);

// Writes the pages into dir, which must exist.
base::Result<void> writeManPages(Command& root, const std::string& dir, const std::string& version,
                                 const std::string& date);

// The hidden command the build runs.
// The hidden `tess manpages <dir>`, stamping pages with the build's version and date.
std::unique_ptr<Command> newManpagesCmd(std::string version, std::string date);

}  // namespace tess::cli
