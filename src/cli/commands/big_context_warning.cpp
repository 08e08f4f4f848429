/*
 * Warns about build contexts whose compressed tarball is larger than a threshold, 100 MiB by
 * default. Each such context is warned about once. The warning names up to five of its largest
 * top-level paths, when they can be listed again, and the ignore file to edit, shown relative to
 * where the context lives.
 */
#include "cli/commands/big_context_warning.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "cli/commands/human_bytes.h"
#include "os/path_text.h"

namespace tess::cli {

namespace {

// 100 << 20 bytes, which is 100 MiB.
constexpr int64_t kBigContextBytes = int64_t(100) << 20;
constexpr size_t kNamedEntries = 5;

}  // namespace

int64_t bigContextThreshold() {
  const char* v = std::getenv("TESS_TEST_BIG_CONTEXT_BYTES");
  if (!v || !*v) return kBigContextBytes;
  char* end = nullptr;
  long long n = std::strtoll(v, &end, 10);
  // The variable must be wholly a decimal integer of zero or more; unset, empty, "12x" or "-1" all
  // fall back to the default.
  return *end == '\0' && n >= 0 ? n : kBigContextBytes;
}

std::vector<std::string> bigContextWarning(const std::string& relContext, int64_t compressedBytes,
                                           const std::vector<bundle::TopLevelSize>& largest,
                                           const std::string& ignoreFile) {
  std::string first = fmt::format("warning: build context {} is {}", relContext, humanBytes(compressedBytes));
  if (!largest.empty()) {
    std::string names;
    // At most five names, in the order given in `largest`.
    for (size_t i = 0; i < largest.size() && i < kNamedEntries; ++i)
      names += fmt::format("{}{} ({})", i ? ", " : "", largest[i].name,
                           humanBytes(static_cast<int64_t>(largest[i].bytes)));
    first += " \u2014 its largest paths are: " + names;
  }
  // The ignore file is joined to the context path and normalized, so a context "." with
  // ".dockerignore" shows as plain ".dockerignore".
  auto shown = (os::pathOf(relContext) / os::pathOf(ignoreFile)).lexically_normal();
  return {first, fmt::format("exclude what the build does not need in {}", shown.generic_string())};
}

void warnBigContexts(const base::Context& ctx, std::ostream& err, const bundle::Bundle& b) {
  int64_t threshold = bigContextThreshold();
  std::set<std::string> warned;  // services sharing a context are named once
  for (const auto& c : b.contexts) {
    auto size = static_cast<int64_t>(c.tarGz.size());
    // A size equal to the threshold is not warned about. The insert happens only after the size
    // check, so a small context does not stop a later large one with the same directory.
    if (size <= threshold || !warned.insert(c.contextDir).second) continue;
    // A context that cannot be listed again still gets the warning, without names.
    auto listed = bundle::topLevelSizes(ctx, c.contextDir, c.dockerfile);
    std::vector<bundle::TopLevelSize> largest = listed ? std::move(*listed) : std::vector<bundle::TopLevelSize>{};
    // The ignore file packing followed (the Dockerfile's own, when it has one) is the one to edit.
    std::string ignoreFile = c.ignoreFile.empty() ? ".dockerignore" : c.ignoreFile;
    // Each warning is two lines: the size with the largest paths, then where to exclude what the
    // build does not need.
    for (const auto& line : bigContextWarning(c.relContext, size, largest, ignoreFile)) err << line << "\n";
  }
  err << std::flush;
}

}  // namespace tess::cli
