// Where the application, the deployment and the token come from when no flag names
// them: the project file, the repository's directory and branch, the environment,
// the credential store. Each resolver returns the value with the word that says
// where it came from, so that a guessed name is never taken for one asked for.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tess::cli {

class Command;

// (value, source); both empty when nothing was found.
struct Resolved {
  std::string value;
  std::string source;
};

// "flag", "project file", "directory".
Resolved resolveApp(Command& cmd, const std::string& appFlag);
// "flag", "project file", "branch".
Resolved resolveDeployment(Command& cmd, const std::string& deploymentFlag);
// "flag", "environment", "project file", "credential store". A store that cannot be
// read is skipped silently.
Resolved resolveToken();

// "  (from branch)" for guessed names, "  (from .tess.yml)" for the project file,
// nothing for a flag.
std::string provenanceNote(std::string_view source);
// ", deployment NAME" and its provenance note.
std::string deploymentNote(std::string_view name, std::string_view source);

// The message of commands that need a token and found none.
inline constexpr const char* kNoTokenMessage =
    "no API token: run `tess login`, pass --token, set $TESS_TOKEN, or put `token:` in .tess.yml";

}  // namespace tess::cli
