// What the working directory says about the project, read straight from the
// repository's .git entry (no git program is run): its root, the checked-out
// branch, and the application and deployment names derived from them.
#pragma once

#include <optional>
#include <string>

namespace tess::detect {

// The nearest directory at or above dir that holds a ".git" entry.
std::optional<std::string> repoRoot(const std::string& dir);

// The git directory a ".git" entry stands for: the entry itself when it is a
// directory, else the "gitdir:" line of the file (linked worktrees, submodules),
// relative to the folder holding the file.
std::optional<std::string> resolveGitDir(const std::string& dotGit);

// The branch HEAD points at; none on a detached head or outside a repository.
std::optional<std::string> branch(const std::string& dir);

// Slug of the repository root's name (or of dir's name outside a repository).
std::string appName(const std::string& dir);

// Slug of the current branch, or "".
std::string deployment(const std::string& dir);

}  // namespace tess::detect
