/*
 * Stages, deduplicates, confirms and records images the platform may not reach on its own.
 * forwardImages and forwardBaseImages run the same steps for each group of candidate references.
 * Each reference is validated, then staged through stageImage: a registry pull into a temporary
 * archive, or else a check that the local engine has the image. Next the held lookup is asked
 * whether the platform already has that hash, then the user is asked. Only then does
 * saveForForwarding produce the archive, either by reusing the staged one or by running docker
 * save. Held results carry an empty path and held=true. Others carry the archive path, which the
 * report functions return for upload.
 */
#include "forward/forwarder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/text_format.h"
#include "bundle/dockerfile_bases.h"
#include "dockercli/docker_cli.h"
#include "dockerhost/preflight.h"
#include "forward/forward_prompt.h"
#include "forward/image_group.h"
#include "forward/looks_forwardable.h"
#include "ocipull/pull.h"
#include "os/file_names.h"
#include "ui/safe_text.h"

namespace tess::forward {

namespace {

// The build worker's platform. A local copy that reports another platform triggers a warning but
// is still forwarded.
constexpr const char* kWorkerPlatform = "linux/amd64";

// An empty, closed archive file with a fresh name in the temporary directory.
std::optional<std::string> newArchiveFile() {
  // The file is created, not just named, so the name stays reserved. On failure this returns
  // nullopt, and stageImage then reports "no temporary file for it".
  auto path = os::createUniqueFile(std::filesystem::temp_directory_path().string(), "tess-forward-", ".tar.gz");
  if (!path) return std::nullopt;
  return *path;
}

// The empty check matters because keep() and held entries use an empty path to mean there is no
// file to remove.
void removeFile(const std::string& path) {
  if (!path.empty()) os::removeFile(path);
}

// A new archive that is removed on every way out (an exception included) unless
// handed on with keep().
class ArchiveFile {
public:
  explicit ArchiveFile(std::string path) : path_(std::move(path)) {}
  ~ArchiveFile() { removeFile(path_); }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  const std::string& path() const { return path_; }
  // keep() empties path_, so the destructor's removeFile does nothing. The caller now owns the
  // file and must remove it.
  std::string keep() { return std::exchange(path_, {}); }

private:
  std::string path_;
};

// Whether the platform holds the hash; a failed lookup counts as not held.
bool heldImage(const HeldLookup& held, const std::string& hash) {
  // Each lookup asks about a single hash. A failed lookup counts as not held, so the image goes on
  // to the user's question instead of being skipped.
  auto r = held({hash}, {});
  return r && r->images.contains(hash);
}
bool heldContext(const HeldLookup& held, const std::string& hash) {
  auto r = held({}, {hash});
  return r && r->contexts.contains(hash);
}

// One FROM use: the index into b.contexts and the name used there, which attachBaseImage matches
// against that context's additional contexts.
struct BaseImageUse {
  size_t context;
  std::string name;
};
// One base reference, with the distinct services that build from it (for the question) and every
// use (for attaching). A single context may contribute several uses.
struct BaseImageGroup {
  std::string image;
  std::vector<std::string> services;
  std::vector<BaseImageUse> uses;
};

}  // namespace

void StagedImage::discard() const { removeFile(path); }

// status and statusDone stay empty here, so showStatus and clearStatus do nothing for the standard
// forwarder.
Forwarder Forwarder::standard(std::function<bool(const std::string&)> confirm, std::ostream& err) {
  Forwarder f;
  f.preflight = [](const base::Context& ctx) { return dockerhost::preflight(ctx); };
  f.available = dockercli::available;
  f.pull = ocipull::pull;
  f.confirm = std::move(confirm);
  f.err = &err;
  return f;
}

bool Forwarder::engineReady(const base::Context& ctx) const {
  // The first call stores the answer, false included, and later calls reuse it without pinging
  // again. The && skips available() when preflight fails.
  if (!engineAnswered_) engineAnswered_ = preflight(ctx) && available();
  return *engineAnswered_;
}

void Forwarder::showStatus(std::string_view verb, const std::string& ref, int64_t bytes) const {
  if (status) status(verb, ref, bytes);
}

void Forwarder::clearStatus() const {
  if (statusDone) statusDone();
}

void Forwarder::sayNotForwarded(const base::Context& ctx, const std::string& ref, const std::string& why) const {
  if (ctx.done()) return;
  // Newlines become spaces, so a multi-line registry or engine error still prints as one warning
  // line.
  std::string line = fmt::format("warning: {} is not forwarded: {} — the platform will try to pull it itself", ref, why);
  std::replace(line.begin(), line.end(), '\n', ' ');
  // The reasons are the registry's and the engine's words.
  *err << ui::safeText(line) << "\n";
}

// An archive that could not be made; after an interrupt the reason is the interrupt,
// which the deploy reports itself.
void Forwarder::warnNotForwarded(const base::Context& ctx, const std::string& ref,
                                 const std::vector<std::string>& services, const base::Error& why) const {
  if (ctx.done()) return;
  *err << ui::safeText(fmt::format("warning: could not forward {} for {}: {}\n", ref, quoteList(services), why.text()));
}

Forwarder::Staging Forwarder::stageImage(const base::Context& ctx, const std::string& ref) const {
  // This default reason survives only when no archive file could be made, so the later messages
  // still say why the registry path failed.
  std::string registryWhy = "no temporary file for it";
  if (auto path = newArchiveFile()) {
    // The archive is removed when this block ends unless the pull succeeds and keep() hands the
    // path on, so a failed pull leaves no partial file.
    ArchiveFile file(*path);
    ocipull::PullOptions opts;
    opts.progress = [this, &ref](int64_t bytes) { showStatus("Pulling", ref, bytes); };
    opts.warn = [this](const std::string& text) { *err << "warning: " << ui::safeText(text) << "\n"; };
    showStatus("Pulling", ref, 0);
    auto sum = pull(ctx, ref, file.path(), opts);
    // Cleared before the result is checked, so the status line never outlives the pull, whether it
    // succeeded or failed.
    clearStatus();
    // On registry success the staged archive and its sum are returned, and the engine is never
    // consulted.
    if (sum) return {StagedImage{file.keep(), *sum}, true};
    // The registry's reason is shown only if the local engine cannot stand in.
    registryWhy = sum.error().text();
  }
  // An interrupted pull is not a reason to ask the engine.
  if (ctx.done()) return {};
  // Reached only after the registry failed. Because engineReady caches its answer, later images
  // that the registry also refuses do not ping the engine again.
  if (!engineReady(ctx)) {
    sayNotForwarded(ctx, ref, fmt::format("the registry pull failed ({}), and no container engine answers here",
                                          registryWhy));
    return {};
  }
  // An error here means the engine could not answer the inspection. A false value means the image
  // is simply absent locally, which leads to a docker pull.
  auto present = dockercli::inspect(ctx, ref);
  if (!present) {
    sayNotForwarded(ctx, ref, fmt::format("the registry pull failed ({}), and {}", registryWhy, present.error().text()));
    return {};
  }
  if (!*present) {
    if (auto pulled = dockercli::pull(ctx, ref); !pulled) {
      sayNotForwarded(ctx, ref, fmt::format("the registry pull failed ({}), and so did {}", registryWhy,
                                            pulled.error().text()));
      return {};
    }
  }
  // An empty platform string skips the warning. A mismatch, for example linux/arm64 against
  // linux/amd64, warns but still falls through to return forwardable.
  auto platform = dockercli::platform(ctx, ref);
  if (!platform.empty() && platform != kWorkerPlatform)
    *err << fmt::format(
        "warning: tess could not pull every platform of {} from its registry.\n"
        "The copy on this machine is for {}, but the build worker runs {}.\n"
        "A copy for the wrong platform fails the build on its first RUN step.\n",
        ref, ui::safeText(platform), kWorkerPlatform);
  // Nothing is staged on this path. saveForForwarding runs docker save later, and only if the user
  // says yes.
  return {std::nullopt, true};
}

base::Result<std::vector<bundle::ForwardedImage>> Forwarder::saveForForwarding(
    const base::Context& ctx, const std::string& ref, const std::vector<std::string>& services,
    const std::optional<StagedImage>& staged) const {
  std::string path, sum;
  // A staged archive is reused as it is, so no docker save runs for registry images.
  if (staged) {
    path = staged->path;
    sum = staged->sum;
  } else {
    auto created = newArchiveFile();
    if (!created) return base::failf("create temporary archive: {}", std::strerror(errno));
    ArchiveFile file(*created);
    showStatus("Saving", ref, 0);
    auto saved =
        dockercli::save(ctx, ref, file.path(), [this, &ref](int64_t bytes) { showStatus("Saving", ref, bytes); });
    clearStatus();
    // Returning here destroys file, which removes the partly written archive.
    if (!saved) return base::fail(saved.error());
    path = file.keep();
    sum = *saved;
  }
  std::vector<bundle::ForwardedImage> out;
  // Every service gets an entry with the same sum and the same path, so one archive serves the
  // whole group.
  for (const auto& s : services) out.push_back({s, ref, sum, path, false});
  return out;
}

std::vector<bundle::ForwardedImage> Forwarder::forwardImages(const base::Context& ctx,
                                                             const std::vector<bundle::ImageService>& pullImages,
                                                             const HeldLookup& held) const {
  std::vector<bundle::ForwardedImage> out;
  auto groups = groupByImage(pullImages);
  for (const auto& g : groups) {
    // Interrupted: what is staged so far goes back to be removed; nothing more is asked.
    if (ctx.done()) break;
    // Validation happens before any pull or docker call. A refused reference, such as one starting
    // with "-", produces only a warning, and no question is asked.
    if (auto valid = dockercli::checkReference(g.image); !valid) {
      warnNotForwarded(ctx, g.image, g.services, valid.error());
      continue;
    }
    auto staging = stageImage(ctx, g.image);
    if (!staging.forwardable) continue;
    // The platform already holds this registry-staged hash: the archive is deleted, and each
    // service gets a held entry with an empty path, without asking the user.
    if (staging.staged && heldImage(held, staging.staged->sum)) {
      staging.staged->discard();
      for (const auto& s : g.services) out.push_back({s, g.image, staging.staged->sum, "", true});
      continue;
    }
    // Declining discards a staged archive. An engine-only image has no file yet, so a "no" leaves
    // nothing behind.
    if (!confirm(forwardPrompt(g.image, g.services))) {
      if (staging.staged) staging.staged->discard();
      continue;
    }
    auto saved = saveForForwarding(ctx, g.image, g.services, staging.staged);
    if (!saved) {
      warnNotForwarded(ctx, g.image, g.services, saved.error());
      continue;
    }
    // An engine-saved image has a sum only after docker save, so its held check comes after the
    // user has already agreed. All entries share one path, so removing the front entry's file
    // removes the archive for all of them.
    if (!staging.staged && !saved->empty() && heldImage(held, saved->front().contextSHA256)) {
      removeFile(saved->front().tarGzPath);
      for (auto& f : *saved) {
        f.tarGzPath.clear();
        f.held = true;
      }
    }
    out.insert(out.end(), saved->begin(), saved->end());
  }
  return out;
}

std::vector<std::string> Forwarder::forwardBaseImages(const base::Context& ctx, bundle::Bundle& b,
                                                      const HeldLookup& held) const {
  std::vector<std::string> paths;
  std::vector<BaseImageGroup> groups;
  // Reads each context's Dockerfile bases. A context whose bases cannot be read is skipped without
  // a warning.
  for (size_t i = 0; i < b.contexts.size(); ++i) {
    auto bases = bundle::baseImages(b.contexts[i]);
    if (!bases) continue;
    for (const auto& base : *bases) {
      if (!looksForwardable(base.image)) continue;
      // Groups by reference across contexts. For example, two contexts that both build FROM
      // ghcr.io/o/base:1 give one group with two uses.
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.image == base.image; });
      if (it == groups.end()) it = groups.insert(groups.end(), BaseImageGroup{base.image, {}, {}});
      const auto& svc = b.contexts[i].service;
      // A service is listed once even when it has several FROMs of the same image, so the question
      // names each service once.
      if (std::find(it->services.begin(), it->services.end(), svc) == it->services.end()) it->services.push_back(svc);
      it->uses.push_back({i, base.name});
    }
  }
  for (const auto& g : groups) {
    if (ctx.done()) break;
    if (auto valid = dockercli::checkReference(g.image); !valid) {
      warnNotForwarded(ctx, g.image, g.services, valid.error());
      continue;
    }
    auto staging = stageImage(ctx, g.image);
    if (!staging.forwardable) continue;
    // Base images are asked about as contexts, not as images, in the held lookup.
    if (staging.staged && heldContext(held, staging.staged->sum)) {
      staging.staged->discard();
      for (const auto& u : g.uses) attachBaseImage(b.contexts[u.context], u.name, staging.staged->sum, "", true);
      continue;
    }
    if (!confirm(baseImagePrompt(g.image, g.services))) {
      if (staging.staged) staging.staged->discard();
      continue;
    }
    // Only the first service is passed, so the result is a single entry whose sum and path stand
    // for the whole group. The group's uses carry the attachment to each context. services is
    // never empty, because each group is created together with a use and its service.
    auto saved = saveForForwarding(ctx, g.image, {g.services.front()}, staging.staged);
    if (!saved) {
      warnNotForwarded(ctx, g.image, g.services, saved.error());
      continue;
    }
    auto hash = saved->front().contextSHA256;
    auto path = saved->front().tarGzPath;
    bool isHeld = false;
    if (!staging.staged && heldContext(held, hash)) {
      removeFile(path);
      path.clear();
      isHeld = true;
    } else {
      // Only archives that must be uploaded are returned. Held bases, whether discarded after
      // staging or removed just above, add no path.
      paths.push_back(path);
    }
    // Every use in every context gets the same hash and path, so one archive is shared among them.
    for (const auto& u : g.uses) attachBaseImage(b.contexts[u.context], u.name, hash, path, isHeld);
  }
  return paths;
}

void attachBaseImage(bundle::Context& c, const std::string& name, const std::string& hash, const std::string& path,
                     bool held) {
  // An existing entry with this name is updated in place and keeps its other fields, such as
  // reference. It returns without re-sorting, because no name changed.
  for (auto& a : c.additionalContexts) {
    if (a.name != name) continue;
    a.kind = "image";
    a.sha256 = hash;
    a.imagePath = path;
    a.held = held;
    return;
  }
  bundle::AdditionalContext a;
  a.name = name;
  a.kind = "image";
  a.sha256 = hash;
  a.imagePath = path;
  a.held = held;
  c.additionalContexts.push_back(std::move(a));
  // Only after an insert does the list get sorted by name. Sorting the whole list also orders
  // entries that were not in order before.
  std::sort(c.additionalContexts.begin(), c.additionalContexts.end(),
            [](const auto& x, const auto& y) { return x.name < y.name; });
}

std::vector<std::string> reportForwardedImages(std::ostream& out, const std::vector<bundle::ForwardedImage>& images) {
  // first points into images, which outlives lines within this call. Each line gathers every
  // service whose entry has that line's sum.
  struct Line {
    const bundle::ForwardedImage* first;
    std::vector<std::string> services;
  };
  std::vector<Line> lines;
  for (const auto& f : images) {
    // Grouped by contextSHA256, not by reference, so two references with identical content print
    // as one line under the first entry's reference.
    auto it = std::find_if(lines.begin(), lines.end(),
                           [&](const Line& l) { return l.first->contextSHA256 == f.contextSHA256; });
    if (it == lines.end()) it = lines.insert(lines.end(), Line{&f, {}});
    it->services.push_back(f.service);
  }
  std::vector<std::string> paths;
  for (const auto& l : lines) {
    if (l.first->held) {
      out << fmt::format("Held:         {} for {} \u2014 the platform already has this image, not uploading it again\n",
                         l.first->image, quoteList(l.services));
    } else {
      out << fmt::format("Forwarding:   {} for {} \u2014 uploaded once, as-is, not yet scanned for malware\n",
                         l.first->image, quoteList(l.services));
      // One path per line. Within one group from forwardImages, every service's entry points at
      // this same archive.
      paths.push_back(l.first->tarGzPath);
    }
  }
  return paths;
}

void reportForwardedBases(std::ostream& out, const bundle::Bundle& b) {
  for (const auto& c : b.contexts)
    for (const auto& a : c.additionalContexts) {
      // Only additional contexts marked "image" by attachBaseImage are reported. Other kinds, such
      // as plain references, are skipped.
      if (a.kind != "image") continue;
      if (a.held)
        out << fmt::format(
            "Held:         {} for {}'s build \u2014 the platform already has this image, not uploading it again\n",
            a.name, base::quote(c.service));
      else
        out << fmt::format("Forwarding:   {} for {}'s build \u2014 uploaded once, as-is\n", a.name,
                           base::quote(c.service));
    }
}

}  // namespace tess::forward
