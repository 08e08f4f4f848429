// A build context that packs to more than 100 MiB is almost always carrying
// something the build never reads (node_modules, caches, build output). After the
// plan, deploy names the largest top-level entries of such a context and the
// .dockerignore that would exclude them. It is only ever a warning.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "bundle/bundle.h"
#include "bundle/pack_context.h"

namespace tess::cli {

// 100 MiB compressed; TESS_TEST_BIG_CONTEXT_BYTES lowers it so tests need not pack
// that much.
int64_t bigContextThreshold();

// The two warning lines for one context: its display path, its compressed size and
// its top-level entries largest first (only the first five are named), and the
// ignore file in effect relative to the context.
std::vector<std::string> bigContextWarning(const std::string& relContext, int64_t compressedBytes,
                                           const std::vector<bundle::TopLevelSize>& largest,
                                           const std::string& ignoreFile = ".dockerignore");

// Writes the warning for every context of the bundle above the threshold.
void warnBigContexts(const base::Context& ctx, std::ostream& err, const bundle::Bundle& b);

}  // namespace tess::cli
