/*
 * Checks the two warning lines written for an oversized build context, and the threshold that
 * decides when they are written, including the override a test can set through the environment.
 */
#include "cli/commands/big_context_warning.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scoped_env.h"

namespace tess::cli {
namespace {

// Six entries go in but only the first five are named, in the order given, each size printed with
// one decimal: 90 << 20 bytes prints as 90.0 MiB and 4096 as 4.0 KiB. The ignore file is joined to
// the context path, except for the context "." where it stands alone.
TEST(BigContextWarning, NamesFiveEntriesAndTheContextsIgnoreFile) {
  std::vector<bundle::TopLevelSize> largest{{"node_modules", uint64_t(812) << 20}, {".cache", 90 << 20}, {"dist", 4096},
                                            {"src", 2048}, {"docs", 1024}, {"README.md", 10}};
  EXPECT_EQ(bigContextWarning(".", int64_t(120) << 20, largest),
            (std::vector<std::string>{"warning: build context . is 120.0 MiB \u2014 its largest paths are: "
                                      "node_modules (812.0 MiB), .cache (90.0 MiB), dist (4.0 KiB), src (2.0 KiB), "
                                      "docs (1.0 KiB)",
                                      "exclude what the build does not need in .dockerignore"}));
  // A context that could not be listed again is still reported, without names.
  EXPECT_EQ(bigContextWarning("services/api", int64_t(101) << 20, {}),
            (std::vector<std::string>{"warning: build context services/api is 101.0 MiB",
                                      "exclude what the build does not need in services/api/.dockerignore"}));
  EXPECT_EQ(bigContextWarning("web", int64_t(101) << 20, {}, "docker/web.Dockerfile.dockerignore")[1],
            "exclude what the build does not need in web/docker/web.Dockerfile.dockerignore");
}

// The scoped environment starts with the variable unset; a value that is not a plain integer, such
// as "4k", is ignored and the 100 MiB default comes back.
TEST(BigContextWarning, ThresholdIs100MiBUnlessATestLowersIt) {
  tess::testing::ScopedEnv env({{"TESS_TEST_BIG_CONTEXT_BYTES", std::nullopt}});
  EXPECT_EQ(bigContextThreshold(), int64_t(100) << 20);
  env.set("TESS_TEST_BIG_CONTEXT_BYTES", "4096");
  EXPECT_EQ(bigContextThreshold(), 4096);
  env.set("TESS_TEST_BIG_CONTEXT_BYTES", "4k");
  EXPECT_EQ(bigContextThreshold(), int64_t(100) << 20);
}

}  // namespace
}  // namespace tess::cli
