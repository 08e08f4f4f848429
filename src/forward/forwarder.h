// Forwarding images the platform may not reach on its own: each candidate is
// staged as an archive (from its registry, else from the local engine), the
// platform is asked whether it holds that content, and the user whether to send
// it. Nothing here fails a deploy: an image that cannot be forwarded is left to
// the platform.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "bundle/bundle.h"
#include "bundle/forwarded_image.h"
#include "ocipull/pull.h"

namespace tess::forward {

// An archive staged from a registry; discard() removes its file.
struct StagedImage {
  std::string path;
  std::string sum;
  void discard() const;
};

struct HeldAnswer {
  std::set<std::string> images;
  std::set<std::string> contexts;
};
// Asks the platform which of these image and context hashes it holds.
using HeldLookup =
    std::function<base::Result<HeldAnswer>(const std::vector<std::string>& images, const std::vector<std::string>& contexts)>;

// The engine, the registry and the user, each replaceable for tests. The registry
// is tried first for every image; the engine is asked only for what the registry
// does not serve.
struct Forwarder {
  std::function<bool(const base::Context&)> preflight;
  std::function<bool()> available;
  std::function<base::Result<std::string>(const base::Context&, const std::string& ref, const std::string& path,
                                          const ocipull::PullOptions&)>
      pull;
  // The user's answer: true for yes; false for no or for no answer at all.
  std::function<bool(const std::string& question)> confirm;
  std::ostream* err = nullptr;  // warnings
  // The status line while an image is pulled or saved ("Pulling", "Saving"), with
  // the bytes so far; statusDone clears it. Either may be empty.
  std::function<void(std::string_view verb, const std::string& ref, int64_t bytes)> status;
  std::function<void()> statusDone;

  // The real engine, registry client and `docker` command line.
  static Forwarder standard(std::function<bool(const std::string&)> confirm, std::ostream& err);

  struct Staging {
    std::optional<StagedImage> staged;
    bool forwardable = false;
  };
  Staging stageImage(const base::Context& ctx, const std::string& ref) const;
  base::Result<std::vector<bundle::ForwardedImage>> saveForForwarding(const base::Context& ctx, const std::string& ref,
                                                                      const std::vector<std::string>& services,
                                                                      const std::optional<StagedImage>& staged) const;

  std::vector<bundle::ForwardedImage> forwardImages(const base::Context& ctx,
                                                    const std::vector<bundle::ImageService>& pullImages,
                                                    const HeldLookup& held) const;
  // Attaches forwarded base images to the bundle's contexts; returns the archives
  // staged for upload.
  std::vector<std::string> forwardBaseImages(const base::Context& ctx, bundle::Bundle& b, const HeldLookup& held) const;

private:
  // Asked once per forwarder: the engine's ping can take seconds.
  bool engineReady(const base::Context& ctx) const;
  void warnNotForwarded(const base::Context& ctx, const std::string& ref, const std::vector<std::string>& services,
                        const base::Error& why) const;
  // The one line that says why an image is left to the platform.
  void sayNotForwarded(const base::Context& ctx, const std::string& ref, const std::string& why) const;
  void showStatus(std::string_view verb, const std::string& ref, int64_t bytes) const;
  void clearStatus() const;

  mutable std::optional<bool> engineAnswered_;
};

void attachBaseImage(bundle::Context& c, const std::string& name, const std::string& hash, const std::string& path,
                     bool held);

// Print what is forwarded or held; reportForwardedImages returns the archives to upload.
std::vector<std::string> reportForwardedImages(std::ostream& out, const std::vector<bundle::ForwardedImage>& images);
void reportForwardedBases(std::ostream& out, const bundle::Bundle& b);

}  // namespace tess::forward
