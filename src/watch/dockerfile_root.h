// Where a Dockerfile puts its build context inside the image: the destination of
// the last stage's COPY (or ADD) of the whole context; failing that, the one folder
// the stage copies the context's own files into (`WORKDIR /app` + `COPY app.py .`,
// `COPY src /app/src`).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tess::watch {

// None when the file cannot be opened, shows no copy of the context, copies parts of
// it to different folders, or copies it to "/". contextDir (default: the
// Dockerfile's folder) tells a copied file from a copied folder.
std::optional<std::string> rootFromDockerfile(const std::string& path, const std::string& contextDir = "");

// The folder that a COPY/ADD of named files or one folder puts them in, read as the
// context's place in the image; none for any other shape. isDir says whether a
// source path in the context is a folder (nullopt: missing).
std::optional<std::string> copyOfContextParts(const std::vector<std::string>& words,
                                              const std::optional<std::string>& cwd,
                                              const std::function<std::optional<bool>(const std::string&)>& isDir);

// The destination of a COPY/ADD given the words after the keyword and the working
// directory (none when undetermined); none unless it copies the whole context.
std::optional<std::string> copyOfContext(const std::vector<std::string>& words, const std::optional<std::string>& cwd);

}  // namespace tess::watch
