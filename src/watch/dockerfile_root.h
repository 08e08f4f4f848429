// Where a Dockerfile puts its build context inside the image: the destination of
// the last stage's COPY (or ADD) of the whole context.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tess::watch {

// None when the file cannot be opened, shows no copy of the context, or copies it
// to "/".
std::optional<std::string> rootFromDockerfile(const std::string& path);

// The destination of a COPY/ADD given the words after the keyword and the working
// directory (none when undetermined); none unless it copies the whole context.
std::optional<std::string> copyOfContext(const std::vector<std::string>& words, const std::optional<std::string>& cwd);

}  // namespace tess::watch
