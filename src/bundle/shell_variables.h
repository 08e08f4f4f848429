// Variables a deploy takes from this shell's environment because the compose file
// lists them without a value. Their values travel in the uploaded document, so the
// plan names them (never their values): nothing leaves the machine unseen.
#pragma once

#include <string>
#include <vector>

#include "bundle/bundle.h"

namespace tess::bundle {

// "Environment from this shell: web: POSTGRES_PASSWORD, SMTP_HOST", one line per
// service that took any (build args marked as such); names in byte order.
std::vector<std::string> shellVariablesPlanLines(const std::vector<ShellVariables>& taken);

}  // namespace tess::bundle
