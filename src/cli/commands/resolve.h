// Where the application and the deployment come from when no flag names them: the
// project file, the repository's directory and branch. Each resolver returns the
// value with the word that says where it came from (a Resolved, as the token in
// effect is one), so that a guessed name is never taken for one asked for. A flag's
// value is given as an optional that is empty when the flag was not given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "cli/framework/environment.h"

namespace tess::cli {

// The help of --app wherever resolveApp decides the default.
inline constexpr const char* kAppFlagHelp =
    "application slug (default: `app:` in .tess.yml, else the directory name)";

// "flag", "project file", "directory".
Resolved resolveApp(const Environment& env, const std::optional<std::string>& appFlag);
// The same, or the "no application: …" error, with firstChoice (a way to name it
// that only one command has) put first in its advice.
base::Result<Resolved> requireApp(const Environment& env, const std::optional<std::string>& appFlag,
                                  std::string_view firstChoice = "");
// "flag", "project file", "branch".
Resolved resolveDeployment(const Environment& env, const std::optional<std::string>& deploymentFlag);
// "  (from branch)" for guessed names, "  (from .tess.yml)" for the project file,
// nothing for a flag.
std::string provenanceNote(std::string_view source);
// ", deployment NAME" and its provenance note.
std::string deploymentNote(std::string_view name, std::string_view source);

}  // namespace tess::cli
