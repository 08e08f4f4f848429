/*
 * Resolves compose `extends` by merging each service onto the service it names. That base lives in
 * the same file or in another file, which the loader's cache prepares. resolveService recurses
 * down the chain and keeps a path-and-name key per step on a shared vector, which detects cycles
 * and bounds depth. Errors carrying the ExtendsChain payload pass up unchanged; other errors gain
 * one "extends" prefix per level. resolveExtends replaces each extending service with its resolved
 * form and reads every base from an untouched copy of the root.
 */
#include <algorithm>
#include <filesystem>

#include "base/text_format.h"
#include "compose/file_loader.h"
#include "compose/merge.h"
#include "compose/normalize.h"
#include "compose/paths.h"
#include "os/path_text.h"

namespace tess::compose {
namespace {
// Marks an error about the chain itself (a cycle, or a chain too long) so that the
// services on the way do not wrap it again.
struct ExtendsChain {};

// Services extend one another at most this deep; a longer chain is refused rather
// than resolved by ever deeper recursion.
constexpr size_t maxExtendsDepth = 64;
}  // namespace

base::Result<Node> FileLoader::resolveService(const Node& root, const std::string& path, const std::string& baseDir,
                                              const std::string& name, std::vector<std::string>& chain) {
  const Node* services = root.find("services");
  const Node* svc = services ? services->find(name) : nullptr;
  if (!svc) return base::failf("{} has no service {}", displayName(path), base::quote(name));
  const Node* ext = svc->find("extends");
  // A service without extends, or with extends: null, is returned as it stands.
  if (!ext || ext->isNull()) return *svc;
  // Interpolation stored a missing required variable inside extends on the node; it fails now,
  // because extends must be read.
  TESS_TRY_VOID(raisePending(*ext));

  // Extends is either a scalar naming the service, or a mapping with service: and an optional
  // file:.
  std::string baseName = ext->isScalar() ? ext->text : ext->str("service");
  std::string file = ext->isMap() ? ext->str("file") : "";
  if (baseName.empty())
    return base::fail(errorAt(ext->mark, fmt::format("service {}: extends needs the service: to extend", base::quote(name))));

  // The key joins file path and service name, so same-named services in different files stay
  // distinct, e.g. "a.yml web".
  std::string key = path + " " + name;
  if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
    std::string cycle;
    // The message takes the name after the last space of each key, e.g. chain [a.yml web, a.yml
    // base] gives "web -> base -> " before the name is appended.
    for (const auto& k : chain) cycle += k.substr(k.rfind(' ') + 1) + " -> ";
    return base::fail(base::Error::withPayload(
        ExtendsChain{}, errorAt(ext->mark, fmt::format("service {} extends itself through {}{}: break the cycle",
                                                       base::quote(name), cycle, name))
                            .text()));
  }
  if (chain.size() >= maxExtendsDepth)
    return base::fail(base::Error::withPayload(
        ExtendsChain{}, errorAt(ext->mark, fmt::format("service {}: extends chain longer than {} services: "
                                                       "shorten the chain",
                                                       base::quote(name), maxExtendsDepth))
                            .text()));
  // Pushed before recursing and popped after success, so the chain holds only the services being
  // resolved; a base reached again from a separate branch is not a cycle.
  chain.push_back(key);
  Node base;
  if (file.empty()) {
    auto r = resolveService(root, path, baseDir, baseName, chain);
    if (!r && r.error().find<ExtendsChain>()) return base::fail(r.error());
    if (!r) return base::fail(errorAt(ext->mark, fmt::format("service {} extends {}: {}", base::quote(name),
                                                             base::quote(baseName), r.error().text())));
    base = std::move(*r);
  } else {
    // A file: path is relative to the extending file's directory, or to baseDir when that file was
    // read from "-".
    std::string dir = path == "-" ? baseDir : os::pathOf(path).parent_path().generic_string();
    std::string other = absolutePath(dir, file, lookup);
    auto otherRoot = prepared(other, os::pathOf(other).parent_path().generic_string());
    if (!otherRoot) return base::fail(errorAt(ext->mark, fmt::format("service {} extends {}: {}", base::quote(name),
                                                                     base::quote(file), otherRoot.error().text())));
    std::string otherDir = os::pathOf(other).parent_path().generic_string();
    auto r = resolveService(**otherRoot, other, otherDir, baseName, chain);
    if (!r && r.error().find<ExtendsChain>()) return base::fail(r.error());
    if (!r) return base::fail(errorAt(ext->mark, fmt::format("service {} extends {} in {}: {}", base::quote(name),
                                                             base::quote(baseName), file, r.error().text())));
    base = std::move(*r);
    // A build that names no context builds the directory of the file that declares it.
    fillServiceBuildContext(base, otherDir);
  }
  chain.pop_back();

  // Extends is removed from both sides before the extending service's own keys merge over the
  // base, so the result carries no extends.
  Node local = *svc;
  local.erase("extends");
  if (const Node* hc = local.find("healthcheck"); hc && hc->flag("disable"))
    if (const Node* bhc = base.find("healthcheck"); bhc && bhc->isMap() && !bhc->has("disable") && !bhc->entries.empty())
      return base::fail(errorAt(hc->mark, fmt::format("service {}: healthcheck.disable: true cannot extend a "
                                                      "healthcheck: write healthcheck: !reset null instead",
                                                      base::quote(name))));
  base.erase("extends");
  mergeService(base, local, MergeMode::Extends);
  base.mark = svc->mark;
  return base;
}

base::Result<void> FileLoader::resolveExtends(Node& root, const std::string& path, const std::string& baseDir) {
  Node* services = root.find("services");
  if (!services || !services->isMap()) return {};
  if (std::none_of(services->entries.begin(), services->entries.end(),
                   [](const Node::Entry& e) { return e.value.has("extends"); }))
    return {};
  // Bases are read from the file as written, not from services already resolved.
  const Node original = root;
  for (auto& e : services->entries) {
    if (!e.value.has("extends")) continue;
    std::vector<std::string> chain;
    e.value = TESS_TRY(resolveService(original, path, baseDir, e.key, chain));
  }
  return {};
}

}  // namespace tess::compose
