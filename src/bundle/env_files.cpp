#include "bundle/env_files.h"

#include <filesystem>

#include "base/text_format.h"
#include "os/path_text.h"

namespace tess::bundle {

base::Result<std::vector<ShellVariables>> resolveEnvFiles(compose::Project& p) {
  std::vector<ShellVariables> taken;
  for (const auto& name : p.serviceNames()) {
    if (const compose::Node* files = p.service(name)->find("env_file"); files && files->isSeq())
      for (const auto& entry : files->items) {
        std::string path = entry.str("path");
        bool required = !entry.has("required") || entry.flag("required");
        std::error_code ec;
        if (required && !std::filesystem::exists(os::pathOf(path), ec))
          return base::failf("service {}: env_file {} not found", base::quote(name), base::quote(path));
      }
    // The cause stays reachable but is not shown: a parse error may quote a line
    // of the file, and env files hold secrets. The file, the line and a reason that
    // quotes nothing of it are.
    auto r = compose::resolveServiceEnvironment(p, name);
    if (!r && !r.error().find<compose::EnvFileError>()) return base::fail(r.error());
    if (!r) {
      std::string what = fmt::format("service {}: env_file could not be read or parsed", base::quote(name));
      if (auto* e = r.error().find<compose::EnvFileError>()) {
        if (e->line == 0)
          what = fmt::format("service {}: env_file {} could not be read: {}", base::quote(name), base::quote(e->path),
                             e->reason);
        else
          what = fmt::format("service {}: env_file {} line {}: {}", base::quote(name), base::quote(e->path), e->line,
                             e->reason);
      }
      return base::fail(base::Error::withCause(what, r.error()));
    }
    if (!r->environment.empty() || !r->buildArgs.empty())
      taken.push_back(ShellVariables{name, std::move(r->environment), std::move(r->buildArgs)});
  }
  return taken;
}

}  // namespace tess::bundle
