// --json on the read commands: the records a command read, as one JSON document on
// standard output with the platform's own keys, so scripts need not scrape tables.
// Spinners and notes of such a run go to standard error; failures are unchanged.
#pragma once

#include <ostream>

#include "cli/framework/command.h"
#include "json/json_field.h"

namespace tess::cli {

// Adds --json to the command's own flags.
void addJSONFlag(Command& cmd, bool* target);

// The document, indented, and a newline.
void printJSON(std::ostream& out, const json::Json& doc);

}  // namespace tess::cli
