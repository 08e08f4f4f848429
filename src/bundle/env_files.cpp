#include "bundle/env_files.h"

#include <filesystem>

#include "base/text_format.h"

namespace tess::bundle {

base::Result<void> resolveEnvFiles(compose::Project& p) {
  for (const auto& name : p.serviceNames()) {
    const compose::Node* files = p.service(name)->find("env_file");
    if (!files || !files->isSeq() || files->items.empty()) continue;
    for (const auto& entry : files->items) {
      std::string path = entry.str("path");
      bool required = !entry.has("required") || entry.flag("required");
      std::error_code ec;
      if (required && !std::filesystem::exists(path, ec))
        return base::failf("service {}: env_file {} not found", base::quote(name), base::quote(path));
    }
    // The cause stays reachable but is not shown: a parse error may quote a line
    // of the file, and env files hold secrets. The file, the line and a reason that
    // quotes nothing of it are.
    if (auto r = compose::resolveServiceEnvironment(p, name); !r) {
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
  }
  return {};
}

}  // namespace tess::bundle
