/*
 * Resolves compose secret declarations into their values on this machine. mountSecrets walks each
 * service's run-time secrets, and buildSecrets walks one service's build secrets. Both gather
 * distinct sources through sources, look each one up in the top-level secrets block and pass its
 * declaration to resolveSecretValue, which reads an environment variable or a file. The first
 * missing source, undeclared id or unresolvable value fails the whole call.
 */
#include "bundle/secrets.h"

#include <set>

#include "os/regular_file.h"
#include "base/text_format.h"
#include "compose/paths.h"

namespace tess::bundle {

base::Result<std::string> resolveSecretValue(const std::string& name, const std::string& projectDir,
                                             const compose::Node& decl, const Environment& env) {
  // environment: wins over file: when both are present, and an empty variable name counts as
  // absent; a variable that is set but empty resolves to "".
  if (std::string var = decl.str("environment"); !var.empty()) {
    auto it = env.find(var);
    if (it == env.end())
      return base::failf("secret {}: environment variable {} is not set", base::quote(name), base::quote(var));
    return it->second;
  }
  if (std::string file = decl.str("file"); !file.empty()) {
    // A relative file path is taken from projectDir. The read is capped at kMountedFileLimit, and
    // a failed read is wrapped with the secret's name.
    auto value = os::readRegularFile(compose::absolutePath(projectDir, file, nullptr), kMountedFileLimit);
    if (!value) return base::fail(base::wrapf(value.error(), "secret {}", base::quote(name)));
    return std::move(*value);
  }
  return base::failf("secret {}: declared with neither environment: nor file: — tess cannot resolve its value locally",
                     base::quote(name));
}

namespace {

// Distinct sources of a secrets list, sorted; an entry without a source fails.
base::Result<std::set<std::string>> sources(const compose::Node* list, const std::string& missing) {
  // The std::set drops duplicates and sorts, so an id listed twice is resolved once and results
  // follow the byte order of the ids.
  std::set<std::string> out;
  // A missing secrets key gives an empty set, not an error.
  if (!list) return out;
  for (const auto& i : list->items) {
    std::string s = i.str("source");
    if (s.empty()) return base::fail(base::Error(missing));
    out.insert(s);
  }
  return out;
}

}  // namespace

base::Result<std::vector<MountSecret>> mountSecrets(const compose::Project& p) {
  std::vector<MountSecret> out;
  const compose::Node* block = p.block("secrets");
  // Output order is services as serviceNames yields them, then sorted ids within each service; a
  // secret shared by two services appears once for each of them.
  for (const auto& name : p.serviceNames()) {
    auto ids = TESS_TRY(sources(p.service(name)->find("secrets"),
                                fmt::format("service {}: secrets entry has no source", base::quote(name))));
    for (const auto& id : ids) {
      const compose::Node* decl = block ? block->find(id) : nullptr;
      if (!decl)
        return base::failf("service {}: secret {} is not declared in the top-level secrets: block", base::quote(name),
                           base::quote(id));
      // External secrets are skipped before resolving, so they need no variable or file here.
      if (decl->flag("external")) continue;
      std::string value = TESS_TRY(resolveSecretValue(id, p.workingDir, *decl, p.environment));
      out.push_back(MountSecret{name, id, std::move(value)});
    }
  }
  return out;
}

base::Result<std::vector<Secret>> buildSecrets(const compose::Project& p, const std::string& service) {
  std::vector<Secret> out;
  const compose::Node* svc = p.service(service);
  const compose::Node* build = svc ? svc->find("build") : nullptr;
  // A build given as a plain string, not a mapping, has no secrets.
  if (!build || !build->isMap()) return out;
  auto ids = TESS_TRY(sources(build->find("secrets"), "build.secrets entry has no source"));
  const compose::Node* block = p.block("secrets");
  for (const auto& id : ids) {
    const compose::Node* decl = block ? block->find(id) : nullptr;
    if (!decl) return base::failf("build secret {} is not declared in the top-level secrets: block", base::quote(id));
    std::string value = TESS_TRY(resolveSecretValue(id, p.workingDir, *decl, p.environment));
    out.push_back(Secret{id, std::move(value)});
  }
  return out;
}

}  // namespace tess::bundle
