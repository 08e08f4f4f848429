#include "bundle/pack_context.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "archive/context_filter.h"
#include "archive/parallel_gzip.h"
#include "archive/read_ahead.h"
#include "archive/sha256.h"
#include "archive/stat_header.h"
#include "base/atomic_file.h"
#include "base/human_bytes.h"
#include "base/unique_fd.h"

namespace tess::bundle {
namespace {

using archive::TarWriter;

constexpr size_t copyBufferSize = 256 * 1024;

std::string joinPath(const std::string& dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  std::string p = dir;
  if (p.back() != '/') p += '/';
  p.append(rel);
  return p;
}

base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::errorf("{} {}: {}", op, path, base::errnoText(err));
}

base::Error stopped(const base::Context& ctx) {
  if (auto c = ctx.cause()) return *c;
  return base::errCanceled;
}

// The target of a symbolic link exactly as stored.
base::Result<std::string> readLinkAt(int fd, const char* name, const std::string& shownPath, off_t sizeHint) {
  std::string buf(static_cast<size_t>(std::max<off_t>(sizeHint, 64)) + 1, '\0');
  for (;;) {
    ssize_t n = readlinkat(fd, name, buf.data(), buf.size());
    if (n < 0) return base::fail(sysError("readlink", shownPath, errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// What the archive needs of a listed entry; kept small, since a context may
// hold hundreds of thousands.
struct Entry {
  std::string rel;
  std::string link;
  mode_t mode = 0;
  off_t size = 0;
  dev_t rdev = 0;

  void setStat(const struct stat& st) {
    mode = st.st_mode;
    size = st.st_size;
    rdev = st.st_rdev;
  }
  struct stat toStat() const {
    struct stat st {};
    st.st_mode = mode;
    st.st_size = size;
    st.st_rdev = rdev;
    return st;
  }
};

// Collects the entries below the root in any order; the caller sorts them.
class Walker {
public:
  Walker(const base::Context& ctx, const std::string& dir, const archive::ContextFilter& filter,
         std::vector<Entry>& out)
      : ctx_(ctx), dir_(dir), filter_(filter), matcher_(filter.matcher()), out_(out) {}

  base::Result<void> walk(int fd, const std::string& prefix, const archive::DockerignoreMatcher::DirState& state) {
    if (ctx_.done()) return base::fail(stopped(ctx_));
    DIR* d = fdopendir(fd);
    if (!d) {
      int err = errno;
      ::close(fd);
      return base::fail(sysError("open", joinPath(dir_, prefix), err));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> guard(d, closedir);
    for (;;) {
      errno = 0;
      dirent* de = readdir(d);
      if (!de) {
        if (errno) return base::fail(sysError("readdirent", joinPath(dir_, prefix), errno));
        return {};
      }
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      Entry e;
      e.rel = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
      struct stat st;
      if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return base::fail(sysError("lstat", joinPath(dir_, e.rel), errno));
      e.setStat(st);
      bool isDir = S_ISDIR(e.mode);
      bool excluded = matcher_ && matcher_->matchesIn(e.rel, state) && !filter_.kept(e.rel);
      // An excluded directory is walked only when something below it may come back.
      if (excluded && !(isDir && filter_.mayKeepBelow(e.rel))) continue;
      if (S_ISLNK(e.mode)) {
        auto target = readLinkAt(fd, de->d_name, joinPath(dir_, e.rel), e.size);
        if (!target) return base::fail(target.error());
        e.link = std::move(*target);
      }
      std::string rel = e.rel;
      size_t at = out_.size();
      out_.push_back(std::move(e));
      if (isDir) {
        int sub = openat(fd, de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return base::fail(sysError("open", joinPath(dir_, rel), errno));
        TESS_TRY_VOID(walk(sub, rel, matcher_ ? matcher_->enterDir(rel, state) : state));
        // An excluded directory is packed only on the way to what came back.
        if (excluded && out_.size() == at + 1) out_.pop_back();
      }
    }
  }

private:
  const base::Context& ctx_;
  const std::string& dir_;
  const archive::ContextFilter& filter_;
  const archive::DockerignoreMatcher* matcher_;
  std::vector<Entry>& out_;
};

// Writes one entry whose metadata is already known. A regular file's content
// comes from `ahead` when it was read ahead, else it is read through `buf`.
base::Result<void> writeKnownEntry(TarWriter& tw, int rootFd, const std::string& dir, const Entry& e,
                                   std::string& buf, const base::Context* ctx, const PackHooks* hooks,
                                   const archive::ReadAhead::Content* ahead = nullptr) {
  auto h = TESS_TRY(archive::headerFromStat(e.toStat(), e.rel, e.link));
  TESS_TRY_VOID(tw.writeHeader(h));
  if (!S_ISREG(e.mode)) return {};
  if (ahead) {
    if (ahead->err) return base::fail(sysError(ahead->op, joinPath(dir, e.rel), ahead->err));
    return tw.write(ahead->data);
  }
  if (hooks && hooks->beforeContent) hooks->beforeContent(e.rel);
  // O_NOFOLLOW and O_NONBLOCK: whatever took the file's place since it was
  // listed, it is neither followed nor waited on.
  base::UniqueFd f(openat(rootFd, e.rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) return base::fail(sysError("open", joinPath(dir, e.rel), errno));
  if (buf.size() < copyBufferSize) buf.resize(copyBufferSize);
  for (;;) {
    if (ctx && ctx->done()) return base::fail(stopped(*ctx));
    ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(sysError("read", joinPath(dir, e.rel), errno));
    }
    if (n == 0) return {};
    TESS_TRY_VOID(tw.write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

base::Result<base::UniqueFd> openRoot(const std::string& dir) {
  // The context directory itself may be a link to a directory; links inside it
  // are never followed.
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return base::fail(sysError("open", dir, errno));
  return fd;
}

// The compressed archive goes to its spool as the blocks come out.
class SpoolByteSink : public archive::ByteSink {
public:
  explicit SpoolByteSink(base::Spool& s) : spool_(s) {}
  base::Result<void> write(std::string_view data) override { return spool_.append(data); }

private:
  base::Spool& spool_;
};

// A full disk names the directory, what the archive needs and what to do. The
// need is extrapolated from the compression so far over the whole tar stream.
base::Error spoolFullError(const base::Error& cause, const base::SpoolFull& full,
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

// More than the tar stream can take: headers with pax records, padded contents,
// the end blocks.
uint64_t tarSizeBound(const std::vector<Entry>& entries) {
  uint64_t n = 3 * archive::tarBlockSize;
  for (const Entry& e : entries) {
    n += 3 * archive::tarBlockSize + 2 * (e.rel.size() + e.link.size());
    if (S_ISREG(e.mode)) n += static_cast<uint64_t>(e.size) + archive::tarBlockSize;
  }
  return n;
}

// Everything packing takes from dir (open as rootFd), in no particular order.
base::Result<std::vector<Entry>> listEntries(const base::Context& ctx, const std::string& dir, int rootFd,
                                             const std::string& dockerfile) {
  auto filter = TESS_TRY(archive::ContextFilter::load(dir, dockerfile));
  std::vector<Entry> entries;
  int walkFd = dup(rootFd);
  if (walkFd < 0) return base::fail(sysError("open", dir, errno));
  Walker w(ctx, dir, filter, entries);
  TESS_TRY_VOID(w.walk(walkFd, "", {}));
  return entries;
}

// Every entry in order, then the end of the tar stream and of the gzip member.
base::Result<void> writeAll(const base::Context& ctx, const std::string& dir, int rootFd,
                            const std::vector<Entry>& entries, TarWriter& tw, archive::ParallelGzipWriter& gz,
                            const PackHooks& hooks) {
  // Small files are read on helper threads ahead of the writer; the test seam
  // needs every file read only after its header is written.
  std::optional<archive::ReadAhead> ahead;
  if (!hooks.beforeContent) {
    std::vector<archive::ReadAhead::File> files;
    files.reserve(entries.size());
    for (const Entry& e : entries)
      files.push_back({&e.rel, S_ISREG(e.mode) ? static_cast<uint64_t>(e.size) : UINT64_MAX});
    archive::ReadAhead::Options ro;
    ro.threads = std::min(4, archive::availableCpus());
    ahead.emplace(rootFd, std::move(files), ro);
  }

  TESS_TRY_VOID(writeRoot(tw));
  std::string buf;
  for (size_t i = 0; i < entries.size(); i++) {
    if (ctx.done()) return base::fail(stopped(ctx));
    const archive::ReadAhead::Content* content = ahead ? ahead->take(i) : nullptr;
    auto r = writeKnownEntry(tw, rootFd, dir, entries[i], buf, &ctx, &hooks, content);
    if (ahead) ahead->release(i);
    TESS_TRY_VOID(r);
  }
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
  base::UniqueFd root = TESS_TRY(openRoot(dir));
  Entry e;
  e.rel = rel;
  struct stat st;
  if (fstatat(root.get(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return base::fail(sysError("lstat", joinPath(dir, rel), errno));
  e.setStat(st);
  if (S_ISLNK(e.mode)) e.link = TESS_TRY(readLinkAt(root.get(), rel.c_str(), joinPath(dir, rel), e.size));
  std::string buf;
  return writeKnownEntry(tw, root.get(), dir, e, buf, nullptr, nullptr);
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir) {
  return packContext(ctx, dir, "", PackHooks{});
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir, const PackHooks& hooks) {
  return packContext(ctx, dir, "", hooks);
}

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir,
                                        const std::string& dockerfile, const PackHooks& hooks) {
  base::UniqueFd root = TESS_TRY(openRoot(dir));
  std::vector<Entry> entries = TESS_TRY(listEntries(ctx, dir, root.get(), dockerfile));
  // Plain byte order of the slash-separated paths: "a.txt" before "a/b".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });

  PackedArchive out;
  out.tarGz = TESS_TRY(base::Spool::create());
  uint64_t bound = tarSizeBound(entries);
  archive::ParallelGzipWriter::Options opts = hooks.gzip.value_or(archive::ParallelGzipWriter::Options{});
  if (opts.threads == 0)
    opts.threads = static_cast<int>(
        std::clamp<uint64_t>(bound / opts.blockSize + 1, 1, static_cast<uint64_t>(archive::availableCpus())));
  // Hashed block by block on the compressor's workers, in stream order, so the
  // thread that reads and frames the files does not also hash them.
  archive::Sha256 sha;
  opts.inOrder = [&sha](std::string_view block) { sha.update(block); };
  SpoolByteSink spoolSink(out.tarGz);
  archive::ParallelGzipWriter gz(spoolSink, opts);
  TarWriter tw(gz);
  auto packed = writeAll(ctx, dir, root.get(), entries, tw, gz, hooks);
  if (!packed) {
    if (auto* full = packed.error().find<base::SpoolFull>())
      return base::fail(spoolFullError(packed.error(), *full, gz, bound));
    return base::fail(packed.error());
  }
  out.sha256 = sha.hexDigest();
  return out;
}

base::Result<std::vector<TopLevelSize>> topLevelSizes(const base::Context& ctx, const std::string& dir,
                                                      const std::string& dockerfile) {
  base::UniqueFd root = TESS_TRY(openRoot(dir));
  std::vector<Entry> entries = TESS_TRY(listEntries(ctx, dir, root.get(), dockerfile));
  std::map<std::string, uint64_t> sums;
  for (const Entry& e : entries) {
    uint64_t& sum = sums[e.rel.substr(0, e.rel.find('/'))];
    if (S_ISREG(e.mode)) sum += static_cast<uint64_t>(e.size);
  }
  std::vector<TopLevelSize> out;
  for (auto& [name, bytes] : sums) out.push_back({name, bytes});
  // Stable on the map's name order, so equal sizes stay sorted by name.
  std::stable_sort(out.begin(), out.end(),
                   [](const TopLevelSize& a, const TopLevelSize& b) { return a.bytes > b.bytes; });
  return out;
}

}  // namespace tess::bundle
