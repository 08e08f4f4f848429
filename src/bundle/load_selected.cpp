/*
 * Loads a compose project for upload and gathers what a bundle needs from it. loadDocument first
 * resolves the files, then loads the project and narrows it to the selected profile or services.
 * It checks the local files the project reaches, folds in env files and configs, removes or trims
 * volume entries and mounts secrets. Last, it serialises a copy with relative paths. loadSelected
 * turns that document into a Bundle. It splits services into those built here and those pulled by
 * image, and packs each build context with its additional contexts and build secrets. The first
 * failing step ends the load with an error naming its stage.
 */
#include "bundle/load_selected.h"

#include <filesystem>

#include "archive/context_filter.h"
#include "base/text_format.h"
#include "bundle/additional_contexts.h"
#include "bundle/configs.h"
#include "bundle/dropped.h"
#include "bundle/env_files.h"
#include "bundle/narrow.h"
#include "bundle/pack_context.h"
#include "bundle/secrets.h"
#include "compose/discovery.h"
#include "compose/paths.h"

namespace tess::bundle {
namespace {

// Clears `name` of every top-level volume that is not external, so the document names
// it by its key alone.
void clearVolumeNames(compose::Project& p) {
  // Only mapping entries are touched; a volume whose external flag is true keeps its name.
  compose::Node* volumes = p.block("volumes");
  if (!volumes) return;
  for (auto& e : volumes->entries)
    if (e.value.isMap() && !e.value.flag("external")) e.value.erase("name");
}

// Removes volume-option sub-records that say nothing.
void dropEmptyVolumeOptions(compose::Project& p) {
  for (auto& s : p.services().entries) {
    compose::Node* volumes = s.value.find("volumes");
    if (!volumes) continue;
    for (auto& m : volumes->items) {
      const compose::Node* opts = m.find("volume");
      if (!opts) continue;
      // A null record says nothing. A mapping says nothing when each entry is nocopy false, an
      // empty subpath or empty labels. E.g. {nocopy: false, subpath: ""} is erased, {nocopy: true}
      // is kept, and a scalar record is always kept.
      bool empty = opts->isNull() || opts->isMap();
      if (opts->isMap())
        for (const auto& e : opts->entries) {
          if (e.key == "nocopy" && !opts->flag("nocopy")) continue;
          if (e.key == "subpath" && e.value.text.empty()) continue;
          if (e.key == "labels" && (e.value.isNull() || (e.value.entries.empty() && e.value.items.empty()))) continue;
          empty = false;
        }
      if (empty) m.erase("volume");
    }
  }
}

// The platform builds from the uploaded context alone, so a Dockerfile outside it
// could not be found there.
base::Result<void> checkDockerfileInContext(const std::string& service, const Context& c) {
  if (archive::dockerfileInContext(c.contextDir, c.dockerfile)) return {};
  // A relative dockerfile is joined to the context only for the message; cleanPath normalises the
  // path shown.
  std::string abs = c.dockerfile.starts_with('/') ? c.dockerfile : c.contextDir + "/" + c.dockerfile;
  return base::failf("service {} build context: dockerfile {} ({}) lies outside the build context {}: tess uploads "
                     "only the context, so move the Dockerfile into it or set build.context to a directory that "
                     "holds both",
                     base::quote(service), base::quote(c.dockerfile),
                     compose::cleanPath(abs), c.contextDir);
}

// Docker Compose reads these; tess takes its files and profiles from its own flags.
std::vector<std::string> ignoredComposeVariables(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  auto set = [&](const char* k) {
    auto it = env.find(k);
    // A variable set to an empty string counts as unset and gives no warning.
    return it != env.end() && !it->second.empty();
  };
  if (set("COMPOSE_FILE"))
    out.push_back("COMPOSE_FILE is set, but tess does not read it: pass the files with --file (-f), or list them "
                  "under files: in .tess.yml");
  if (set("COMPOSE_PROFILES"))
    out.push_back("COMPOSE_PROFILES is set, but tess does not read it: pass --profile to deploy the services of a "
                  "profile");
  return out;
}

}  // namespace

base::Result<Document> loadDocument(const base::Context& ctx, const std::vector<std::string>& files,
                                    const Selection& selection, const WarningSink& warn,
                                    const compose::Options& base, const OutsideAllowed& allowed) {
  TESS_TRY_VOID(selection.validate());
  compose::Options opts = base;
  // The error_code overload does not throw; on failure it returns an empty path, which then stays
  // the working directory.
  if (opts.workingDir.empty()) {
    std::error_code ec;
    opts.workingDir = std::filesystem::current_path(ec).generic_string();
  }
  // Which files make the project is settled first; failing that is a matter of the
  // options, not of the files' content.
  auto found = compose::discoverFiles(files, opts.workingDir);
  // Discovery errors are wrapped as option errors.
  if (!found) return base::fail(base::wrap(found.error(), "compose options"));
  opts.files = found->files;
  // An environment given in base is used as is; only an empty one falls back to the process
  // environment.
  if (opts.environment.empty()) opts.environment = compose::processEnvironment();
  if (warn) {
    // Discovery warnings and ignored-variable warnings are emitted before loading, so they appear
    // even if the load fails.
    for (const auto& w : found->warnings) warn(w);
    for (const auto& w : ignoredComposeVariables(opts.environment)) warn(w);
  }
  // Profiles from base are replaced: the selected profile alone, "*" when services are named
  // without a profile, and none otherwise.
  opts.profiles.clear();
  if (!selection.profile.empty()) opts.profiles.push_back(selection.profile);
  else if (!selection.services.empty()) opts.profiles.push_back("*");

  auto loaded = compose::load(ctx, opts);
  if (!loaded) {
    // Warnings gathered before a load failure travel as LoadWarnings and are emitted before the
    // error returns.
    if (auto* early = loaded.error().find<compose::LoadWarnings>(); early && warn)
      for (const auto& w : early->lines) warn(w);
    return base::fail(base::wrap(loaded.error(), "load compose project"));
  }
  Document doc;
  doc.project = std::move(*loaded);
  compose::Project& p = doc.project;
  if (warn)
    for (const auto& w : p.warnings) warn(w);

  // Narrowing happens only when the selection names something; with neither a profile nor
  // services, every service stays.
  if (!selection.profile.empty() || !selection.services.empty())
    TESS_TRY_VOID(narrow(p, selection.profile, selection.services));
  // Before any of them is read.
  doc.localFiles = localFiles(p);
  // Checked against the project directory and the allowed set.
  TESS_TRY_VOID(refuseOutside(p.workingDir, doc.localFiles, allowed));
  // Warnings up to this count were already passed to warn; only those resolveEnvFiles appends are
  // emitted next.
  size_t shown = p.warnings.size();
  doc.shellVariables = TESS_TRY(resolveEnvFiles(p));
  if (warn)
    for (size_t k = shown; k < p.warnings.size(); ++k) warn(p.warnings[k]);
  TESS_TRY_VOID(inlineConfigs(p));
  // Mounts are removed before the option cleanup, so only kept mounts are examined for empty
  // options.
  doc.droppedMounts = dropUnnamedVolumes(p);
  clearVolumeNames(p);
  dropEmptyVolumeOptions(p);
  doc.mountSecrets = TESS_TRY(mountSecrets(p));
  // Only the copy is made relative to the project directory for the uploaded text; doc.project is
  // left as is for loadSelected.
  compose::Project portable = p;
  compose::relativePaths(portable.model, p.workingDir);
  doc.composeYAML = compose::serialize(portable);
  return doc;
}

base::Result<Bundle> loadSelected(const base::Context& ctx, const std::vector<std::string>& files,
                                  const PackProgress& progress, const Selection& selection, const WarningSink& warn,
                                  const compose::Options& base, const OutsideAllowed& allowed) {
  Document doc = TESS_TRY(loadDocument(ctx, files, selection, warn, base, allowed));
  // doc lives for the whole function, so p stays valid after doc's other members are moved out.
  const compose::Project& p = doc.project;
  Bundle b;
  b.composeYAML = std::move(doc.composeYAML);
  b.droppedMounts = std::move(doc.droppedMounts);
  b.mountSecrets = std::move(doc.mountSecrets);
  b.shellVariables = std::move(doc.shellVariables);
  b.localFiles = std::move(doc.localFiles);
  b.projectName = p.name;
  b.projectDir = p.workingDir;
  // A bundle is partial whenever the selection narrowed the project.
  b.partial = !selection.profile.empty() || !selection.services.empty();
  b.serviceNames = p.serviceNames();

  std::vector<std::string> toPack;
  for (const auto& name : b.serviceNames) {
    const compose::Node* svc = p.service(name);
    // A service with build is packed even if it also names an image; a service with neither is in
    // neither list.
    if (svc->has("build")) toPack.push_back(name);
    else if (std::string image = svc->str("image"); !image.empty()) b.pullImages.push_back(ImageService{name, image});
  }

  int total = static_cast<int>(toPack.size());
  for (int k = 0; k < total; ++k) {
    const std::string& name = toPack[k];
    const compose::Node& svc = *p.service(name);
    const compose::Node* build = svc.find("build");
    std::string contextValue = build->str("context");
    Context c;
    c.service = name;
    // A context that compose::isRemoteContext recognises is refused before any packing.
    if (compose::isRemoteContext(contextValue))
      return base::failf("service {} build context: {} is not a local directory: tess uploads the build context "
                         "from this machine; clone it and point build.context at the directory",
                         base::quote(name), base::quote(contextValue));
    // An empty context means the project directory; relative values resolve against it.
    c.contextDir = compose::absolutePath(p.workingDir, contextValue.empty() ? "." : contextValue, nullptr);
    c.dockerfile = build->str("dockerfile");
    if (c.dockerfile.empty()) c.dockerfile = "Dockerfile";
    // Checked before progress is reported and before packing, so a misplaced Dockerfile fails
    // without any packing work.
    TESS_TRY_VOID(checkDockerfileInContext(name, c));
    // progress gets the 0-based index and the count of build services before packing, e.g. (name,
    // 0, 3) for the first of three.
    if (progress) progress(name, k, total);
    auto packed = packContext(ctx, c.contextDir, c.dockerfile);
    if (!packed) return base::fail(base::wrapf(packed.error(), "service {} build context", base::quote(name)));
    c.tarGz = std::move(packed->tarGz);
    c.sha256 = std::move(packed->sha256);
    c.ignoreFile = std::move(packed->ignoreFile);
    c.relContext = displayPath(p.workingDir, c.contextDir);
    auto extra = additionalContexts(ctx, p.workingDir, svc);
    if (!extra) return base::fail(base::wrapf(extra.error(), "service {} additional build context", base::quote(name)));
    c.additionalContexts = std::move(*extra);
    auto secrets = buildSecrets(p, name);
    if (!secrets) return base::fail(base::wrapf(secrets.error(), "service {} build secret", base::quote(name)));
    c.secrets = std::move(*secrets);
    // Contexts follow serviceNames order, limited to services with build.
    b.contexts.push_back(std::move(c));
  }
  return b;
}

}  // namespace tess::bundle
