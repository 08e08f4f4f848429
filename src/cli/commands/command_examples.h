// The Examples section of every command's help and manual page, kept in one table
// so that each reads like the others.
#pragma once

#include "cli/framework/command.h"

namespace tess::cli {

// Gives each command of the tree below root its examples, by command path.
void attachExamples(Command& root);

}  // namespace tess::cli
