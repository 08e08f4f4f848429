// The help pages that belong to no one command: `tess help environment`,
// `tess help exit-codes` and `tess help files`, also the ENVIRONMENT, EXIT STATUS
// and FILES sections of the manual pages.
#pragma once

#include <vector>

#include "cli/framework/command.h"

namespace tess::cli {

std::vector<HelpTopic> helpTopics();

}  // namespace tess::cli
