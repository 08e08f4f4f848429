/*
 * Turns the configs that services mount into inline content. mountedConfigNames collects the
 * config names the services refer to, inlineConfigs looks each one up in the project's top-level
 * configs block, and configContent fetches its bytes from a file under the project directory or
 * from an environment variable. The declaration then holds content: in place of file: and
 * environment:.
 */
#include "bundle/configs.h"

#include <set>

#include "os/regular_file.h"
#include "base/text_format.h"
#include "compose/paths.h"

namespace tess::bundle {

std::vector<std::string> mountedConfigNames(const compose::Project& p) {
  // A set, so a config mounted by several services is listed once, and the names come back sorted.
  std::set<std::string> names;
  for (const auto& e : p.services().entries)
    if (const compose::Node* c = e.value.find("configs"))
      for (const auto& i : c->items) names.insert(i.str("source"));
  return {names.begin(), names.end()};
}

base::Result<std::string> configContent(const std::string& name, const std::string& projectDir,
                                        const compose::Node& decl, const Environment& env) {
  // file: is tried before environment:, so a declaration that has both is read from the file.
  if (std::string file = decl.str("file"); !file.empty()) {
    // The read stops at kMountedFileLimit, and a failure is reported under the config's name.
    auto text = os::readRegularFile(compose::absolutePath(projectDir, file, nullptr), kMountedFileLimit);
    if (!text) return base::fail(base::wrapf(text.error(), "config {}", base::quote(name)));
    return std::move(*text);
  }
  if (std::string var = decl.str("environment"); !var.empty()) {
    auto it = env.find(var);
    if (it == env.end())
      return base::failf("config {}: environment variable {} is not set", base::quote(name), base::quote(var));
    return it->second;
  }
  return base::failf("config {}: declared with neither content:, file: nor environment: — tess has no bytes to send",
                     base::quote(name));
}

base::Result<void> inlineConfigs(compose::Project& p) {
  compose::Node* block = p.block("configs");
  for (const auto& name : mountedConfigNames(p)) {
    compose::Node* decl = block ? block->find(name) : nullptr;
    if (!decl || decl->flag("external")) continue;
    // A declaration with only content: is already inline and is skipped. One with none of the
    // three still goes on, so that configContent reports it.
    bool fromSource = decl->has("file") || decl->has("environment") || !decl->has("content");
    if (!fromSource) continue;
    std::string content = TESS_TRY(configContent(name, p.workingDir, *decl, p.environment));
    // The new value takes the declaration's mark.
    decl->set("content", compose::Node::string(std::move(content), decl->mark));
    decl->erase("file");
    decl->erase("environment");
  }
  return {};
}

}  // namespace tess::bundle
