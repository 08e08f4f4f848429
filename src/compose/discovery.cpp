/*
 * Decides which compose files form the project and what it is called. Given explicit files, each
 * is made absolute (standard input stays "-"). The project directory is then the first file's
 * directory, or the working directory when that first file is "-". Otherwise the working directory
 * and its parents are searched upward: the first directory holding a candidate wins, taking the
 * first candidate in list order plus the first override found. `projectName` validates an explicit
 * name or derives one from the project directory.
 */
#include "compose/discovery.h"

#include <filesystem>
#include <regex>

#include "base/text_format.h"
#include "compose/paths.h"
#include "os/path_text.h"

namespace fs = std::filesystem;

namespace tess::compose {

base::Result<Discovered> discoverFiles(const std::vector<std::string>& files, const std::string& workingDir) {
  Discovered d;
  // Explicit files are not checked for existence here.
  if (!files.empty()) {
    for (const auto& f : files) {
      if (f == "-") {
        d.files.push_back(f);
        continue;
      }
      d.files.push_back(absolutePath(workingDir, f, nullptr));
    }
    d.projectDir = d.files[0] == "-" ? cleanPath(workingDir) : os::pathOf(d.files[0]).parent_path().generic_string();
    return d;
  }
  static const char* candidates[] = {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"};
  static const char* overrides[] = {"compose.override.yaml", "compose.override.yml", "docker-compose.override.yml",
                                    "docker-compose.override.yaml"};
  fs::path dir = os::pathOf(cleanPath(workingDir));
  while (true) {
    std::vector<std::string> found;
    // Passing `ec` makes an unreadable entry count as absent instead of throwing.
    std::error_code ec;
    for (const char* c : candidates)
      if (fs::is_regular_file(dir / c, ec)) found.push_back(c);
    if (!found.empty()) {
      // Array order decides: with both compose.yaml and docker-compose.yml present, compose.yaml
      // is used and a warning names both.
      if (found.size() > 1)
        d.warnings.push_back(fmt::format("found {} in {}: using {}", base::plainList(found), dir.generic_string(), found[0]));
      d.files.push_back((dir / found[0]).generic_string());
      // Only the first override present, in array order, is added.
      for (const char* o : overrides)
        if (fs::is_regular_file(dir / o, ec)) {
          d.files.push_back((dir / o).generic_string());
          break;
        }
      d.projectDir = dir.generic_string();
      return d;
    }
    // Stops at the root; the `parent_path` comparison also ends the loop for a path that is its
    // own parent.
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return base::failf("no compose file found in {} or any parent directory: create compose.yaml there, "
                     "or name the files with --file",
                     workingDir);
}

base::Result<std::string> projectName(const std::optional<std::string>& explicitName, const std::string& projectDir,
                                      const std::string& source) {
  // Starts with a lower-case letter or digit, followed by lower-case letters, digits, '_' or '-'.
  static const std::regex valid("^[a-z0-9][a-z0-9_-]*$");
  if (explicitName && !explicitName->empty()) {
    if (!std::regex_match(*explicitName, valid))
      return base::failf("project name {} from {} is not valid: use lower-case letters, digits, '_' and '-', "
                         "starting with a letter or digit",
                         base::quote(*explicitName), source);
    return *explicitName;
  }
  // Lower-cases, keeps only letters, digits, '_' and '-', then strips leading '_' and '-'. For
  // example, "My App_2" becomes "myapp_2", while "---" leaves nothing and fails.
  std::string base = os::pathOf(projectDir).filename().string();
  std::string name;
  for (char c : base) {
    char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '_' || l == '-') name += l;
  }
  size_t start = name.find_first_not_of("_-");
  name = start == std::string::npos ? "" : name.substr(start);
  if (name.empty())
    return base::failf("cannot derive a project name from the directory {}: set name: in the compose file",
                       base::quote(base));
  return name;
}

}  // namespace tess::compose
