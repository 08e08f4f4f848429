/*
 * Fetches an image from a registry into an OCI image layout and packs it into one archive. pull
 * parses the reference, looks up credentials, builds a Registry and stages the image in a fresh
 * temporary directory. writeLayout writes the oci-layout marker, has fetchTree fetch the whole
 * manifest tree, then writes index.json listing the root. fetchTree recurses through index
 * entries, downloads configs and layers with fetchBlob, and stores each manifest body under its
 * digest. TempDir removes the staging directory on every exit path, after packLayout has read it.
 */
#include "ocipull/pull.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

#include "os/atomic_file.h"
#include "os/file_names.h"
#include "os/random_hex.h"
#include "os/spool.h"
#include "json/json_field.h"
#include "ocipull/pack_layout.h"
#include "os/path_text.h"

namespace tess::ocipull {

namespace {

namespace fs = std::filesystem;

// Digests name files in the layout, so only the well-formed SHA-256 form is let in.
base::Result<std::string> blobPath(const std::string& dir, const std::string& digest) {
  // 71 is "sha256:" (7 characters) plus 64 hex digits. Only lowercase hex passes, so a digest
  // cannot add separators or ".." to the path.
  bool ok = digest.size() == 71 && digest.starts_with("sha256:");
  for (size_t i = 7; ok && i < digest.size(); ++i)
    ok = (digest[i] >= '0' && digest[i] <= '9') || (digest[i] >= 'a' && digest[i] <= 'f');
  if (!ok) return base::failf("unsupported digest {}", digest);
  return dir + "/blobs/sha256/" + digest.substr(7);
}

base::Result<void> writeBlob(const std::string& dir, const std::string& digest, const std::string& data) {
  auto path = TESS_TRY(blobPath(dir, digest));
  return os::writeFileAtomic(path, data, 0644);
}

// What a manifest says of the content it refers to.
struct Descriptor {
  std::string digest;
  // Optional so a missing size is told apart from 0; fetchBlob refuses a missing one.
  std::optional<int64_t> size;
};

void from_json(const json::Json& j, Descriptor& d) {
  json::requireObject(j, "a descriptor");
  json::readField(j, "digest", d.digest);
  json::readField(j, "size", d.size);
}

// What a manifest or an index refers to.
struct Listing {
  std::vector<Descriptor> manifests;  // an index's
  std::optional<Descriptor> config;   // an image manifest's
  std::vector<Descriptor> layers;
};

base::Result<void> fetchBlob(const base::Context& ctx, Registry& reg, const std::string& dir, const Descriptor& desc) {
  // An empty digest gets its own message here instead of blobPath's "unsupported digest".
  if (desc.digest.empty()) return base::failf("descriptor without a digest");
  auto path = TESS_TRY(blobPath(dir, desc.digest));
  // The size bounds the download; without one a registry could send without end.
  if (!desc.size || *desc.size < 0)
    return base::failf("registry {}: blob {} is listed without a size, which the OCI format requires and the download "
                       "needs as its bound",
                       reg.reference().registry, desc.digest);
  // A file already at the path is taken as the blob without re-reading it, so a layer shared by an
  // index's platforms is downloaded once.
  if (fs::exists(os::pathOf(path))) return {};  // layers shared between platforms come once
  // The listed size is passed as the bound for the download.
  return reg.blobToFile(ctx, desc.digest, *desc.size, path);
}

// The OCI index and the Docker manifest list media types are both handled as indexes.
bool isIndex(std::string_view mediaType) { return mediaType == kOciIndex || mediaType == kDockerList; }

// The manifest and everything it refers to; returns its descriptor.
base::Result<nlohmann::ordered_json> fetchTree(const base::Context& ctx, Registry& reg, const std::string& identifier,
                             const std::string& dir, int depth) {
  // depth is 0 at the root, so at most five levels of manifests are fetched before this fails.
  if (depth > 4) return base::failf("manifest {}: indexes nested too deep", identifier);
  auto m = TESS_TRY(reg.manifest(ctx, identifier));
  // The media type decides which fields are read: an index's config and layers are ignored, and so
  // is an image manifest's manifests field.
  bool index = isIndex(m.mediaType);
  Listing listed;
  auto decoded = json::decode(m.body, [&](const json::Json& j) {
    if (index) {
      json::readField(j, "manifests", listed.manifests);
    } else {
      json::readField(j, "config", listed.config);
      json::readField(j, "layers", listed.layers);
    }
  });
  if (!decoded)
    return base::failf("registry {}: manifest {}: {}", reg.reference().registry, m.digest, decoded.error().text());
  // Children are fetched depth-first before this manifest's own blobs. Their returned descriptors
  // are discarded, since index.json lists only the root.
  for (const auto& child : listed.manifests) {
    if (child.digest.empty()) return base::failf("index {}: entry without a digest", m.digest);
    TESS_TRY(fetchTree(ctx, reg, child.digest, dir, depth + 1));
  }
  if (listed.config) TESS_TRY_VOID(fetchBlob(ctx, reg, dir, *listed.config));
  for (const auto& layer : listed.layers) TESS_TRY_VOID(fetchBlob(ctx, reg, dir, layer));
  // Within a successful call the manifest body is stored last, under the digest the registry
  // reported, so it appears only after everything it refers to.
  TESS_TRY_VOID(writeBlob(dir, m.digest, m.body));
  nlohmann::ordered_json desc;
  desc["mediaType"] = m.mediaType;
  // The size is that of the body as received, the same bytes just stored.
  desc["size"] = m.body.size();
  desc["digest"] = m.digest;
  return desc;
}

// A directory removed with all it holds when this goes out of scope.
struct TempDir {
  std::string path;
  // Errors go into an error_code and are dropped, since a destructor cannot report them.
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(os::pathOf(path), ec);
  }
};

}  // namespace

base::Result<void> writeLayout(const base::Context& ctx, Registry& reg, const std::string& identifier,
                               const std::string& dir) {
  std::error_code ec;
  // Creating blobs/sha256 also creates dir itself; an existing directory is not an error.
  fs::create_directories(os::pathOf(dir + "/blobs/sha256"), ec);
  if (ec) return base::failf("create {}: {}", dir, ec.message());
  TESS_TRY_VOID(os::writeFileAtomic(dir + "/oci-layout", R"({"imageLayoutVersion":"1.0.0"})", 0644));
  auto desc = TESS_TRY(fetchTree(ctx, reg, identifier, dir, 0));
  nlohmann::ordered_json index;
  index["schemaVersion"] = 2;
  index["mediaType"] = kOciIndex;
  // index.json lists the single root descriptor, whether it names an index or one image manifest.
  index["manifests"] = nlohmann::ordered_json::array({desc});
  return os::writeFileAtomic(dir + "/index.json", index.dump(), 0644);
}

base::Result<std::string> pull(const base::Context& ctx, const std::string& refText, const std::string& path,
                               const PullOptions& opts) {
  // Every step runs inside the lambda so that each failure, from parsing to packing, gets the same
  // "pull <ref>" prefix below.
  auto run = [&]() -> base::Result<std::string> {
    auto ref = TESS_TRY(parseReference(refText));
    auto creds = TESS_TRY(lookupCredentials(ctx, ref.registry, opts.warn));
    Registry reg(ref, creds, registryClient(opts.stallTimeout));
    reg.onProgress(opts.progress);
    // An 8-character random hex suffix under the system temporary directory; 0700 keeps the staged
    // image readable only by its owner while it lives.
    std::string dir = (os::pathOf(os::tempDir()) / ("tess-oci-" + os::randomHex(8))).string();
    if (int err = os::makeDirectory(dir, 0700))
      return base::failf("create temporary directory: {}", base::errnoText(err));
    // Taken over only after the directory was created, so a failed create never removes something
    // this call did not make.
    TempDir layout{dir};
    TESS_TRY_VOID(writeLayout(ctx, reg, ref.identifier(), layout.path));
    // packLayout runs while layout is still in scope; the directory is removed when run returns.
    return packLayout(layout.path, path);
  };
  auto r = run();
  if (!r) return base::fail(base::wrapf(r.error(), "pull {}", refText));
  return r;
}

}  // namespace tess::ocipull
