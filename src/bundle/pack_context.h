// Packing a build context: one reproducible tar stream, hashed and gzip-compressed
// as it is produced.
//
// The same tree (names, contents, kinds, permission bits) always gives the same
// tar stream and so the same digest: entries are sorted by the bytes of their
// slash-separated paths, and times and owners are written as zero. Symbolic links
// inside the context are packed as links and never followed; an excluded
// directory is not descended into; the root Dockerfile is always packed.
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
#include "base/spool.h"

namespace tess::bundle {

struct PackedArchive {
  base::Spool tarGz;   // the gzip-compressed tar stream, spooled in TMPDIR
  std::string sha256;  // 64 lower-case hex digits over the uncompressed tar stream
};

base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir);

// A seam for tests: runs after an entry's header is written and before its
// content is read, with the entry's relative path. Benchmarks may set the
// compressor's options.
struct PackHooks {
  std::function<void(const std::string& rel)> beforeContent;
  std::optional<archive::ParallelGzipWriter::Options> gzip;
};
base::Result<PackedArchive> packContext(const base::Context& ctx, const std::string& dir, const PackHooks& hooks);

// One top-level entry of a context and the bytes of the regular files at or below
// it that packing takes.
struct TopLevelSize {
  std::string name;
  uint64_t bytes = 0;
};
// What packing would take from dir, summed per top-level entry, largest first
// (equal sizes by name). Only stats files; contents are not read.
base::Result<std::vector<TopLevelSize>> topLevelSizes(const base::Context& ctx, const std::string& dir);

// The matcher of the directory's own .dockerignore; none when the file does not
// exist or holds no pattern.
base::Result<std::optional<archive::DockerignoreMatcher>> loadDockerignore(const std::string& dir);

// The "./" entry every archive starts with.
base::Result<void> writeRoot(archive::TarWriter& tw);

// One entry: `rel` is slash-separated and relative to `dir`. Regular files bring
// their content.
base::Result<void> writeEntry(archive::TarWriter& tw, const std::string& dir, const std::string& rel);

}  // namespace tess::bundle
