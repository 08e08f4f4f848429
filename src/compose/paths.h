// Relative paths in a compose file are made absolute against a base directory: the
// project directory for the project's own files, the declaring file's directory for
// services taken by `extends` from elsewhere, an included project's own directory.
#pragma once

#include <string>

#include "compose/interpolation.h"
#include "compose/node.h"

namespace tess::compose {

// Joined to base when relative, with `~` and `~/` expanded from HOME, cleaned lexically.
std::string absolutePath(const std::string& base, const std::string& path, const Lookup& env);

// Lexically cleaned ("a/./b/../c" -> "a/c").
std::string cleanPath(const std::string& path);

// Remote build contexts stay as written: a URL, a git@ address or a github.com/ path.
bool isRemoteContext(std::string_view s);

// An additional build context that names an image, a repository URL, an OCI layout or
// another service rather than a directory.
bool isReferenceValue(std::string_view s);

// Resolves build contexts, additional contexts, env files, label files, top-level
// secret and config files and bind sources of one normalised file.
void resolvePaths(Node& root, const std::string& base, const Lookup& env);

// The other way, for the document tess uploads: those of the paths above that lie in
// projectDir (absolute, cleaned) are written relative to it ("." for itself), so the
// document is the same from any folder and any system; the rest stay as they are.
void relativePaths(Node& root, const std::string& projectDir);

}  // namespace tess::compose
