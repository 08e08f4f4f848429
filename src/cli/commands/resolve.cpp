/*
 * Picks the application and deployment names by precedence and returns each with a word naming its
 * source. A flag comes first, then the project file's value, then a name detected from the working
 * directory. provenanceNote turns that source word into the suffix printed after the name.
 */
#include "cli/commands/resolve.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "cli/framework/environment.h"
#include "detect/repo.h"

namespace tess::cli {

namespace {

// An unreadable current directory falls back to "." instead of failing.
std::string workingDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string(".") : dir.string();
}

}  // namespace

Resolved resolveApp(const Environment& env, const std::optional<std::string>& appFlag) {
  // A given flag wins even when its value is empty; requireApp then refuses it rather than falling
  // back.
  if (appFlag) return {*appFlag, "flag"};
  if (auto& app = env.options.project.app; !app.empty()) return {app, "project file"};
  if (auto name = detect::appName(workingDirectory()); !name.empty()) return {name, "directory"};
  // When nothing is found, both the value and the source are empty.
  return {};
}

base::Result<Resolved> requireApp(const Environment& env, const std::optional<std::string>& appFlag,
                                  std::string_view firstChoice) {
  auto app = resolveApp(env, appFlag);
  if (!app.value.empty()) return app;
  // firstChoice, when not empty, leads the advice, followed by a comma.
  return base::failf("no application: {}{}pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory",
                     firstChoice, firstChoice.empty() ? "" : ", ");
}

Resolved resolveDeployment(const Environment& env, const std::optional<std::string>& deploymentFlag) {
  if (deploymentFlag) return {*deploymentFlag, "flag"};
  if (auto& d = env.options.project.deployment; !d.empty()) return {d, "project file"};
  if (auto name = detect::deployment(workingDirectory()); !name.empty()) return {name, "branch"};
  return {};
}

std::string provenanceNote(std::string_view source) {
  // Any source other than these three words gets no note, a flag's and an empty one included.
  if (source == "branch" || source == "directory") return fmt::format("  (from {})", source);
  if (source == "project file") return "  (from .tess.yml)";
  return "";
}

std::string deploymentNote(std::string_view name, std::string_view source) {
  return fmt::format(", deployment {}{}", name, provenanceNote(source));
}

}  // namespace tess::cli
