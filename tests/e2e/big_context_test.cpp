// The oversized build context warning of tess deploy, with the real binary: a
// context made large by sparse files (big uncompressed, small on disk and packed)
// and the threshold lowered for the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;

struct BigContext {
  Sandbox box;
  fs::path dir = box.work / "shop";

  BigContext() {
    box.write("shop/compose.yaml", "services:\n  web:\n    build: ./web\n");
    box.write("shop/web/Dockerfile", "FROM scratch\nCOPY src /src\n");
    box.write("shop/web/src/app.js", "console.log('hi')\n");
    for (std::string name : {"a.txt", "b.txt", "c.txt"}) box.write("shop/web/" + name, name);
    sparse("web/node_modules/left-pad/blob", 24 << 20);
    sparse("web/node_modules/react/blob", 8 << 20);
    sparse("web/.cache/blob", 4 << 20);
  }

  void sparse(const fs::path& rel, uintmax_t size) {
    fs::create_directories((dir / rel).parent_path());
    box.write(fs::path("shop") / rel, "");
    fs::resize_file(dir / rel, size);
  }

  Outcome dryRun(const std::string& threshold) {
    RunOptions opts{.cwd = dir};
    if (!threshold.empty()) opts.env["TESS_TEST_BIG_CONTEXT_BYTES"] = threshold;
    opts.unsetEnv = {"TESS_TOKEN"};
    return box.tess({"deploy", "--dry-run", "--app", "shop"}, opts);
  }
};

TEST(BigContextWarning, NamesTheLargestTopLevelEntriesAndTheIgnoreFile) {
  BigContext b;
  auto run = b.dryRun("1024");
  ASSERT_EQ(run.exitCode, 0) << run.all();
  EXPECT_TRUE(has(run.out, "dry-run: packaged but not uploaded")) << run.out;
  // Five entries, largest first, with what they hold uncompressed; the sixth and
  // smallest (each letter file holds 5 bytes) is left out.
  EXPECT_TRUE(has(run.err, "warning: build context web is ")) << run.err;
  EXPECT_TRUE(has(run.err,
                  " \u2014 its largest paths are: node_modules (32.0 MiB), .cache (4.0 MiB), Dockerfile (27 B), "
                  "src (18 B), a.txt (5 B)\n"
                  "exclude what the build does not need in web/.dockerignore\n"))
      << run.err;
  EXPECT_FALSE(has(run.out, "warning:")) << run.out;
}

TEST(BigContextWarning, FollowsTheIgnoreFileAndStaysQuietBelowTheThreshold) {
  BigContext b;
  b.box.write("shop/web/.dockerignore", "node_modules\n");
  auto ignored = b.dryRun("1024");
  ASSERT_EQ(ignored.exitCode, 0) << ignored.all();
  EXPECT_TRUE(has(ignored.err, "its largest paths are: .cache (4.0 MiB), Dockerfile (27 B), ")) << ignored.err;
  EXPECT_FALSE(has(ignored.err, "node_modules")) << ignored.err;

  // The real threshold is 100 MiB packed; sparse files pack to almost nothing.
  auto quiet = b.dryRun("");
  ASSERT_EQ(quiet.exitCode, 0) << quiet.all();
  EXPECT_FALSE(has(quiet.err, "warning: build context")) << quiet.err;
}

}  // namespace
}  // namespace tess::e2e
