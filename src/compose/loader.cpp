#include "compose/loader.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <iterator>

#include "base/text_format.h"
#include "compose/discovery.h"
#include "compose/file_loader.h"
#include "compose/merge.h"
#include "compose/paths.h"
#include "compose/yaml_reader.h"

extern char** environ;

namespace tess::compose {

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    size_t p = kv.find('=');
    if (p == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, p)), std::string(kv.substr(p + 1)));
  }
  return env;
}

base::Result<Project> load(const base::Context& ctx, const Options& opts) {
  std::string workingDir = opts.workingDir;
  if (workingDir.empty()) {
    std::error_code ec;
    workingDir = std::filesystem::current_path(ec).string();
  }
  workingDir = cleanPath(workingDir);
  Discovered found = TESS_TRY(discoverFiles(opts.files, workingDir));

  Project p;
  p.workingDir = found.projectDir;
  p.environment = opts.environment;
  p.warnings = found.warnings;

  std::set<std::string> unset;
  FileLoader files;
  files.ctx = &ctx;
  files.workingDir = workingDir;
  files.unset = &unset;
  files.lookup = [&p](std::string_view k) { return p.env(k); };

  // Parse every file first: the project name may come from any of them, and
  // substitution sees it as COMPOSE_PROJECT_NAME.
  std::vector<Node> roots;
  for (const auto& f : found.files) {
    if (f == "-") {
      std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
      roots.push_back(TESS_TRY(readYAML(text, "(standard input)")));
    } else {
      roots.push_back(TESS_TRY(files.read(f)));
    }
  }
  std::optional<std::string> explicitName = p.env("COMPOSE_PROJECT_NAME");
  std::string nameSource = "COMPOSE_PROJECT_NAME";
  if (!explicitName || explicitName->empty()) {
    explicitName.reset();
    for (const auto& r : roots)
      if (const Node* n = r.isMap() ? r.find("name") : nullptr; n && n->isScalar()) {
        Interpolator in{files.lookup, nullptr};
        auto v = in.expand(n->text);
        if (!v) return base::fail(errorAt(n->mark, fmt::format("name: {}", v.error().text())));
        explicitName = *v;
        nameSource = n->mark.where();
      }
  }
  p.name = TESS_TRY(projectName(explicitName, p.workingDir, nameSource));
  p.environment.emplace("COMPOSE_PROJECT_NAME", p.name);

  Node merged;
  for (size_t k = 0; k < roots.size(); ++k) {
    if (ctx.done()) return base::fail(*ctx.cause());
    Node& r = roots[k];
    const std::string& path = found.files[k];
    TESS_TRY_VOID(files.prepare(r, p.workingDir));
    TESS_TRY_VOID(files.resolveExtends(r, path, p.workingDir));
    std::vector<std::string> chain;
    TESS_TRY_VOID(files.resolveIncludes(r, path, p.workingDir, chain));
    if (k == 0) merged = std::move(r);
    else mergeFiles(merged, r);
  }
  consumeTags(merged);
  TESS_TRY_VOID(raisePending(merged));
  for (const auto& v : unset)
    p.warnings.push_back(fmt::format("variable {} is not set: substituting an empty string", base::quote(v)));

  merged.erase("version");
  merged.erase("include");
  Mark top = merged.mark;
  merged.set("name", Node::string(p.name, top));
  p.model = std::move(merged);
  p.disabled = Node::mapping(top);
  if (p.services().entries.empty())
    return base::fail(errorAt(top, "no services are defined: add at least one under services:"));

  TESS_TRY_VOID(applyProfiles(p, opts.profiles));
  TESS_TRY_VOID(checkConsistency(p));
  return p;
}

}  // namespace tess::compose
