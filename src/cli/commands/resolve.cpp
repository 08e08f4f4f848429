#include "cli/commands/resolve.h"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "cli/framework/command.h"
#include "cli/commands/options.h"
#include "cli/commands/root.h"
#include "detect/repo.h"
#include "tessclient/config/credentials.h"

namespace tess::cli {

namespace {

std::string workingDirectory() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) return buf;
  return ".";
}

}  // namespace

Resolved resolveApp(Command& cmd, const std::string& appFlag) {
  if (!fromProject(cmd, "app")) return {appFlag, "flag"};
  if (auto& app = globalOptions().project.app; !app.empty()) return {app, "project file"};
  if (auto name = detect::appName(workingDirectory()); !name.empty()) return {name, "directory"};
  return {};
}

Resolved resolveDeployment(Command& cmd, const std::string& deploymentFlag) {
  if (!fromProject(cmd, "deployment")) return {deploymentFlag, "flag"};
  if (auto& d = globalOptions().project.deployment; !d.empty()) return {d, "project file"};
  if (auto name = detect::deployment(workingDirectory()); !name.empty()) return {name, "branch"};
  return {};
}

Resolved resolveToken() {
  const GlobalOptions& o = globalOptions();
  if (!o.tokenFlag.empty()) return {o.tokenFlag, "flag"};
  if (const char* env = std::getenv("TESS_TOKEN"); env && *env) return {env, "environment"};
  if (!o.project.token.empty()) return {o.project.token, "project file"};
  if (auto store = client::config::load()) {
    if (auto token = store->token(o.endpoint); !token.empty()) return {token, "credential store"};
  }
  return {};
}

std::string provenanceNote(std::string_view source) {
  if (source == "branch" || source == "directory") return fmt::format("  (from {})", source);
  if (source == "project file") return "  (from .tess.yml)";
  return "";
}

std::string deploymentNote(std::string_view name, std::string_view source) {
  return fmt::format(", deployment {}{}", name, provenanceNote(source));
}

}  // namespace tess::cli
