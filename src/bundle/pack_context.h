// Packing a build context: one reproducible tar stream, hashed and gzip-compressed
// as it is produced.
//
// The same tree (names, contents, kinds, permission bits) always gives the same
// tar stream and so the same digest: entries are sorted by the bytes of their
// slash-separated paths, and times and owners are written as zero. Symbolic links
// inside the context are packed as links and never followed. What is left out
// follows the context's ignore file as Docker reads it (archive/context_filter.h):
// an exception brings back what lies below an excluded directory, with the
// directories on the way, and the root Dockerfile and the service's own
// Dockerfile are always packed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/dockerignore.h"
#include "archive/parallel_gzip.h"
#include "archive/tar_writer.h"
#include "base/context.h"
#include "base/error.h"
#include "os/spool.h"

namespace tess::bundle {

struct PackedArchive {
  os::Spool tarGz;   // the gzip-compressed tar stream, spooled in TMPDIR
  std::string sha256;  // 64 lower-case hex digits over the uncompressed tar stream
  std::string ignoreFile;  // the ignore file packing followed, relative to the context; empty for none
};

// A context without a Dockerfile of its own (an additional context).
base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir);

// A seam for tests: runs after an entry's header is written and before its
// content is read, with the entry's relative path. Benchmarks may set the
// compressor's options.
struct PackHooks {
  std::function<void(const std::string& rel)> beforeContent;
  std::optional<archive::ParallelGzipWriter::Options> gzip;
};
base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir, const PackHooks& hooks);
// A service's context: `dockerfile` as the compose file gives it (relative to dir
// or absolute), or empty for none.
base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir,
                                        const std::string& dockerfile, const PackHooks& hooks = {});

// One top-level entry of a context and the bytes of the regular files at or below
// it that packing takes.
struct TopLevelSize {
  std::string name;
  uint64_t bytes = 0;
};
// What packing would take from dir, summed per top-level entry, largest first
// (equal sizes by name). Only stats files; contents are not read.
base::Result<std::vector<TopLevelSize>> topLevelSizes(const base::Context& ctx, const std::string& dir,
                                                      const std::string& dockerfile = "");

// The "./" entry every archive starts with.
base::Result<void> writeRoot(archive::TarWriter& tw);

// One entry: `rel` is slash-separated and relative to `dir`. Regular files bring
// their content.
base::Result<void> writeEntry(archive::TarWriter& tw, const std::string& dir, const std::string& rel);

}  // namespace tess::bundle
