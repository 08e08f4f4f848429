#include "bundle/pack_context.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "archive/context_filter.h"
#include "archive/parallel_gzip.h"
#include "archive/sha256.h"
#include "archive/stat_header.h"
#include "base/human_bytes.h"
#include "os/open_beneath.h"
#include "os/unique_fd.h"
#include "bundle/context_walk.h"
#include "bundle/permission_rule.h"
#include "os/cpu_count.h"

namespace tess::bundle {
namespace {

using archive::TarWriter;

constexpr size_t copyBufferSize = 256 * 1024;

// Writes one entry whose metadata is already known. A regular file's content
// comes from `ahead` when it was read ahead, else it is read through `buf`.
base::Result<void> writeKnownEntry(TarWriter& tw, int rootFd, const std::string& dir, const ContextEntry& e,
                                   PermissionRule& perms, std::string& buf, const base::Context* ctx,
                                   const PackHooks* hooks, const ContextWalk::Content* ahead = nullptr) {
  auto h = TESS_TRY(archive::headerFromStat(e.status, e.rel, e.link));
  h.mode = perms.modeOf(e.rel, e.status);
  TESS_TRY_VOID(tw.writeHeader(h));
  if (!e.status.isRegular()) return {};
  if (ahead) {
    if (ahead->err) return base::fail(contextError(ahead->op, dir, e.rel, ahead->err));
    return tw.write(ahead->data);
  }
  if (hooks && hooks->beforeContent) hooks->beforeContent(e.rel);
  // Whatever took the file's place since it was listed, it is neither
  // followed nor waited on.
  auto f = os::openBeneath(rootFd, e.rel, os::Beneath::file);
  if (!f) return base::fail(contextError("open", dir, e.rel, f.error()));
  if (buf.size() < copyBufferSize) buf.resize(copyBufferSize);
  for (;;) {
    if (ctx && ctx->done()) return base::fail(endedBy(*ctx));
    auto n = os::readSome(f->get(), buf.data(), buf.size());
    if (!n) return base::fail(contextError("read", dir, e.rel, n.error()));
    if (*n == 0) return {};
    TESS_TRY_VOID(tw.write(std::string_view(buf.data(), *n)));
  }
}

base::Result<os::UniqueFd> openRoot(const std::string& dir) {
  // The context directory itself may be a link to a directory; links inside it
  // are never followed.
  auto fd = os::openDirectory(dir);
  if (!fd) return base::fail(contextError("open", dir, "", fd.error()));
  return std::move(*fd);
}

// The compressed archive goes to its spool as the blocks come out.
class SpoolByteSink : public archive::ByteSink {
public:
  explicit SpoolByteSink(os::Spool& s) : spool_(s) {}
  base::Result<void> write(std::string_view data) override { return spool_.append(data); }

private:
  os::Spool& spool_;
};

ContextWalk::Options listingOnly() {
  ContextWalk::Options o;
  o.readAhead = false;
  return o;
}

// More than the tar stream of the context can take: headers with pax records,
// padded contents, the end blocks. Lists the context again.
base::Result<uint64_t> tarSizeBound(const base::Context& ctx, const std::string& dir, int rootFd,
                                    const archive::ContextFilter& filter) {
  uint64_t n = 3 * archive::tarBlockSize;
  ContextWalk walk(ctx, dir, rootFd, filter, listingOnly());
  while (auto step = TESS_TRY(walk.next())) {
    const ContextEntry& e = *step->entry;
    n += 3 * archive::tarBlockSize + 2 * (e.rel.size() + e.link.size());
    if (e.status.isRegular()) n += static_cast<uint64_t>(e.status.size) + archive::tarBlockSize;
  }
  return n;
}

// A full disk names the directory, what the archive needs and what to do. The
// need is extrapolated from the compression so far over the whole tar stream.
base::Error spoolFullError(const base::Error& cause, const os::SpoolFull& full,
                           const archive::ParallelGzipWriter& gz, uint64_t tarBound) {
  uint64_t covered = gz.outputCovers();
  double ratio = covered ? static_cast<double>(gz.outputSize()) / static_cast<double>(covered) : 1.0;
  auto needed = static_cast<int64_t>(ratio * static_cast<double>(tarBound)) + 1;
  return base::Error::withPayload(
      full,
      fmt::format("not enough space in TMPDIR ({}) for the packed archive: it needs about {}, and {} fitted "
                  "\u2014 free space there or set TMPDIR to a directory on a larger disk",
                  full.dir, base::humanBytes(std::max<int64_t>(needed, static_cast<int64_t>(full.written) + 1)),
                  base::humanBytes(static_cast<int64_t>(full.written))),
      cause);
}

// Every entry in order, then the end of the tar stream and of the gzip member.
base::Result<void> writeAll(const base::Context& ctx, const std::string& dir, int rootFd,
                            const archive::ContextFilter& filter, TarWriter& tw, archive::ParallelGzipWriter& gz,
                            const PackHooks& hooks) {
  ContextWalk::Options wo;
  wo.threads = std::min(4, os::usableCpuCount());
  // The test seam needs every file read only after its header is written.
  wo.readAhead = !hooks.beforeContent;
  ContextWalk walk(ctx, dir, rootFd, filter, wo);
  TESS_TRY_VOID(writeRoot(tw));
  std::string buf;
  PermissionRule perms(dir);
  while (auto step = TESS_TRY(walk.next()))
    TESS_TRY_VOID(writeKnownEntry(tw, rootFd, dir, *step->entry, perms, buf, &ctx, &hooks, step->content));
  TESS_TRY_VOID(tw.close());
  return gz.finish();
}

}  // namespace

base::Result<void> writeRoot(TarWriter& tw) {
  archive::TarHeader h;
  h.name = "./";
  h.type = archive::TarType::Directory;
  h.mode = 0755;
  return tw.writeHeader(h);
}

base::Result<void> writeEntry(TarWriter& tw, const std::string& dir, const std::string& rel) {
  os::UniqueFd root = TESS_TRY(openRoot(dir));
  ContextEntry e = TESS_TRY(statEntry(root.get(), dir, rel));
  std::string buf;
  PermissionRule perms(dir);
  return writeKnownEntry(tw, root.get(), dir, e, perms, buf, nullptr, nullptr);
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir) {
  return packContext(ctx, dir, "", PackHooks{});
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir, const PackHooks& hooks) {
  return packContext(ctx, dir, "", hooks);
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir,
                                        const std::string& dockerfile, const PackHooks& hooks) {
  os::UniqueFd root = TESS_TRY(openRoot(dir));
  auto filter = TESS_TRY(archive::ContextFilter::load(dir, dockerfile));

  PackedArchive out;
  out.tarGz = TESS_TRY(os::Spool::create());
  // Compressing threads start as blocks wait for them, so a small context
  // takes few.
  archive::ParallelGzipWriter::Options opts = hooks.gzip.value_or(archive::ParallelGzipWriter::Options{});
  // Hashed block by block on the compressor's workers, in stream order, so the
  // thread that reads and frames the files does not also hash them.
  archive::Sha256 sha;
  opts.inOrder = [&sha](std::string_view block) { sha.update(block); };
  SpoolByteSink spoolSink(out.tarGz);
  archive::ParallelGzipWriter gz(spoolSink, opts);
  TarWriter tw(gz);
  auto packed = writeAll(ctx, dir, root.get(), filter, tw, gz, hooks);
  if (!packed) {
    if (auto* full = packed.error().find<os::SpoolFull>()) {
      auto bound = tarSizeBound(ctx, dir, root.get(), filter);
      return base::fail(spoolFullError(packed.error(), *full, gz, bound ? *bound : gz.inputSize()));
    }
    return base::fail(packed.error());
  }
  out.sha256 = sha.hexDigest();
  out.ignoreFile = filter.ignoreFile();
  return out;
}

base::Result<std::vector<TopLevelSize>> topLevelSizes(const base::Context& ctx, const std::string& dir,
                                                      const std::string& dockerfile) {
  os::UniqueFd root = TESS_TRY(openRoot(dir));
  auto filter = TESS_TRY(archive::ContextFilter::load(dir, dockerfile));
  std::map<std::string, uint64_t> sums;
  ContextWalk walk(ctx, dir, root.get(), filter, listingOnly());
  while (auto step = TESS_TRY(walk.next())) {
    const ContextEntry& e = *step->entry;
    uint64_t& sum = sums[e.rel.substr(0, e.rel.find('/'))];
    if (e.status.isRegular()) sum += static_cast<uint64_t>(e.status.size);
  }
  std::vector<TopLevelSize> out;
  for (auto& [name, bytes] : sums) out.push_back({name, bytes});
  // Stable on the map's name order, so equal sizes stay sorted by name.
  std::stable_sort(out.begin(), out.end(),
                   [](const TopLevelSize& a, const TopLevelSize& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace tess::bundle
