/*
 * Builds a Project from compose files. It settles the working directory and discovers the files,
 * then parses each one, reading standard input for "-". It fixes the project name before any
 * merging, so that substitution can see it as COMPOSE_PROJECT_NAME. Each file then has its extends
 * and includes resolved and is merged onto the first, after which tags, deferred errors, build
 * defaults, profiles and consistency checks apply in that order. The names of unset variables
 * gather in a set shared with the FileLoader; on success they become warnings in the project, and
 * on failure load attaches them to the error.
 */
#include "compose/loader.h"

#include <filesystem>
#include <iostream>
#include <iterator>

#include "base/text_format.h"
#include "os/environment.h"
#include "os/regular_file.h"
#include "compose/discovery.h"
#include "compose/dotenv.h"
#include "compose/file_loader.h"
#include "compose/merge.h"
#include "compose/normalize.h"
#include "compose/paths.h"
#include "compose/yaml_reader.h"

namespace tess::compose {

// Splits each entry at its first '=', so "A=b=c" gives A → "b=c". Entries without '=' are skipped,
// and emplace keeps the first of any repeated key.
std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (std::string_view kv : os::environmentEntries()) {
    size_t p = kv.find('=');
    if (p == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, p)), std::string(kv.substr(p + 1)));
  }
  return env;
}

namespace {

// Keys the project's .env file defines, which tess does not read but a user may
// expect it to; none when there is no such file or it cannot be read.
std::set<std::string> dotenvKeys(const std::string& projectDir) {
  std::set<std::string> keys;
  auto text = os::readRegularFile(projectDir + "/.env", kEnvFileLimit);
  if (!text) return keys;
  // The lookup treats every referenced variable as absent, so nothing from the process environment
  // affects the result; only which keys carry a value is used.
  auto entries = parseDotenv(*text, ".env", [](std::string_view) { return std::nullopt; }, true);
  if (!entries) return keys;
  for (const auto& e : *entries)
    if (e.value) keys.insert(e.key);
  return keys;
}

// Makes one warning per unset variable, in the set's sorted order. The .env file is read only when
// there is something to report.
std::vector<std::string> unsetWarnings(const std::set<std::string>& unset, const std::string& projectDir) {
  std::vector<std::string> out;
  if (unset.empty()) return out;
  std::set<std::string> inDotenv = dotenvKeys(projectDir);
  for (const auto& v : unset) {
    std::string w = fmt::format("variable {} is not set: substituting an empty string", base::quote(v));
    if (inDotenv.contains(v))
      w += " (it is defined in .env, which tess does not read: export it or use env_file)";
    out.push_back(std::move(w));
  }
  return out;
}

// The unset and projectDir out-parameters keep whatever was gathered before a failure, so load can
// still report it.
base::Result<Project> loadProject(const base::Context& ctx, const Options& opts, std::set<std::string>& unset,
                                  std::string& projectDir) {
  std::string workingDir = opts.workingDir;
  if (workingDir.empty()) {
    std::error_code ec;
    // A failure sets ec and returns an empty path instead of throwing.
    workingDir = std::filesystem::current_path(ec).generic_string();
  }
  workingDir = cleanPath(workingDir);
  Discovered found = TESS_TRY(discoverFiles(opts.files, workingDir));

  Project p;
  p.workingDir = found.projectDir;
  projectDir = p.workingDir;
  p.environment = opts.environment;
  // Reserved names are removed before the lookup below is wired up, so substitution never sees
  // their values.
  std::erase_if(p.environment, [](const auto& kv) { return isReservedVariable(kv.first); });
  p.warnings = found.warnings;

  FileLoader files;
  files.ctx = &ctx;
  files.workingDir = workingDir;
  files.unset = &unset;
  files.warnings = &p.warnings;
  // Captures p by reference, so this lookup follows every later change to p.environment.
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
    // A project's tooling may add an optional file that holds only comments; the
    // merged project still needs services.
    if (found.files.size() > 1 && roots.back().isNull() && roots.back().tag.empty())
      roots.back() = Node::mapping(roots.back().mark);
  }
  std::optional<std::string> explicitName = p.env("COMPOSE_PROJECT_NAME");
  std::string nameSource = "COMPOSE_PROJECT_NAME";
  // An empty COMPOSE_PROJECT_NAME counts as unset. The loop does not stop at a match, so the last
  // file with a scalar name: wins; for example "first" then "${NAME:-second}" yields "second".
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
  // From here on, substitution in the files sees the settled name.
  p.environment.emplace("COMPOSE_PROJECT_NAME", p.name);

  Node merged;
  for (size_t k = 0; k < roots.size(); ++k) {
    if (ctx.done()) return base::fail(*ctx.cause());
    Node& r = roots[k];
    const std::string& path = found.files[k];
    TESS_TRY_VOID(files.prepare(r, p.workingDir));
    TESS_TRY_VOID(files.resolveExtends(r, path, p.workingDir));
    // Each file starts with a fresh chain, which resolveIncludes uses to detect include cycles.
    std::vector<std::string> chain;
    TESS_TRY_VOID(files.resolveIncludes(r, path, p.workingDir, chain));
    // The first file becomes the base, and each later file is merged over it.
    if (k == 0) merged = std::move(r);
    else mergeFiles(merged, r);
  }
  consumeTags(merged);
  // Runs only after every file is merged, so a later file can still replace a value whose error
  // was deferred.
  TESS_TRY_VOID(raisePending(merged));
  TESS_TRY_VOID(fillBuildDefaults(merged, p.workingDir));
  for (auto& w : unsetWarnings(unset, p.workingDir)) p.warnings.push_back(std::move(w));

  merged.erase("version");
  merged.erase("include");
  Mark top = merged.mark;
  merged.set("name", Node::string(p.name, top));
  p.model = std::move(merged);
  p.disabled = Node::mapping(top);
  if (p.services().entries.empty())
    return base::fail(errorAt(top, "no services are defined: add at least one under services:"));

  // Profiles are applied before the consistency checks, so a reference to a disabled service is
  // reported.
  TESS_TRY_VOID(applyProfiles(p, opts.profiles));
  TESS_TRY_VOID(checkConsistency(p));
  return p;
}

}  // namespace

base::Result<Project> load(const base::Context& ctx, const Options& opts) {
  std::set<std::string> unset;
  std::string projectDir;
  auto p = loadProject(ctx, opts, unset, projectDir);
  // On success the warnings are already in p.warnings. Otherwise the error is wrapped with a
  // LoadWarnings payload, keeping its text and the original error.
  if (p || unset.empty()) return p;
  // An empty substitution is often why the load failed: the warnings go with the error.
  return base::fail(base::Error::withPayload(LoadWarnings{unsetWarnings(unset, projectDir)}, p.error().text(),
                                             p.error()));
}

}  // namespace tess::compose
