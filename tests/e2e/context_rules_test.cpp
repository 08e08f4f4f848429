// What of a project reaches the platform, end to end: the archives tessary-local
// received (entry by entry), the plan of a dry run, and the loader's warnings.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "admin_api.h"
#include "harness.h"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct RulesBox {
  Sandbox box;
  LocalPlatform lp;
  fs::path dir;

  RulesBox() {
    box.env["TESS_TOKEN"] = lp.token();
    dir = box.work / "shop";
    box.write("shop/compose.yaml",
              "services:\n"
              "  web:\n"
              "    build:\n"
              "      context: ./web\n"
              "      dockerfile: Dockerfile.prod\n"
              "      additional_contexts:\n"
              "        shared: ../shared\n"
              "    ports: [\"8080\"]\n");
    box.write("shop/web/Dockerfile.prod", "FROM alpine\nCOPY . /app\n");
    // The generator's pattern would drop the Dockerfile; the root file would drop src.
    box.write("shop/web/Dockerfile.prod.dockerignore", "**\n!src/**\n**/Dockerfile*\n");
    box.write("shop/web/.dockerignore", "src\n");
    box.write("shop/web/.env", "SECRET=1\n");
    box.write("shop/web/notes.txt", "n\n");
    box.write("shop/web/src/index.js", "i\n");
    box.write("shop/web/src/lib/b.js", "b\n");
    box.write("shared/lib.txt", "shared\n");
    // Incompressible, so the upload size shows whether this context is counted.
    std::string blob;
    uint32_t x = 12345;
    for (int i = 0; i < 400 * 1024; i++) blob.push_back(static_cast<char>((x = x * 1103515245 + 12345) >> 24));
    box.write("shared/blob.bin", blob);
  }

  Outcome deploy(std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), {"deploy", "--endpoint", lp.url()});
    if (opts.cwd.empty()) opts.cwd = dir;
    return box.tess(std::move(args), opts);
  }

  // The entries of every archive part of the newest upload.
  json archiveEntries() const {
    json revs = platformRequest(lp, "GET", "/_admin/revisions").json()["revisions"];
    json newest;
    for (auto& [id, r] : revs.items())
      if (r.contains("archiveEntries") && (newest.is_null() || r["sequence"] > newest["sequence"])) newest = r;
    return newest.is_null() ? json() : newest["archiveEntries"];
  }
};

// The line of the plan that names a context (from its indent to its size).
std::string planLine(const std::string& out, const std::string& start) {
  size_t at = out.find(start);
  return at == std::string::npos ? "<none>" : out.substr(at, out.find('\n', at) - at);
}

TEST(ContextRules, UploadCarriesWhatDockerWouldSend) {
  REQUIRE_PLATFORM();
  RulesBox b;
  // A dry run packs the same archives, and a big context points at the ignore file in effect.
  auto dry = b.deploy({"--dry-run", "--deployment", "main", "--allow-outside", "../shared"},
                      RunOptions{.env = {{"TESS_TEST_BIG_CONTEXT_BYTES", "1"}}});
  ASSERT_EQ(dry.exitCode, 0) << dry.all();
  EXPECT_TRUE(has(dry.err, "exclude what the build does not need in web/Dockerfile.prod.dockerignore\n")) << dry.err;
  auto r = b.deploy({"--yes", "--detach", "--deployment", "main", "--allow-outside", "../shared"});
  ASSERT_EQ(r.exitCode, 0) << r.all() << b.lp.log();
  EXPECT_EQ(planLine(dry.out, "  build web "), planLine(r.out, "  build web "));
  EXPECT_EQ(planLine(dry.out, "  context web:shared "), planLine(r.out, "  context web:shared "));
  json parts = b.archiveEntries();
  EXPECT_EQ(parts["context:web"],
            json({"./", "Dockerfile.prod", "src/", "src/index.js", "src/lib/", "src/lib/b.js"}))
      << parts.dump();
  EXPECT_EQ(parts["additional-context:web:shared"], json({"./", "blob.bin", "lib.txt"})) << parts.dump();

  // The plan names the additional context, the size counts it, and its place
  // outside the project is said.
  EXPECT_TRUE(has(r.out, "  context web:shared     ../shared  sha256:")) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Uploading ([0-9.]+) KiB to"))) << r.out;
  EXPECT_GT(std::stod(m[1]), 400.0) << r.out;
  EXPECT_EQ(r.err, "warning: services.web.build.additional_contexts.shared lies outside the project directory and is "
                   "uploaded: " + fs::canonical(b.box.work / "shared").string() + "\n");
}

TEST(ContextRules, DryRunShowsTheSamePlan) {
  REQUIRE_PLATFORM();
  RulesBox b;
  b.box.write("shop/compose.yaml", "services:\n  web:\n    build: {context: ../elsewhere}\n");
  b.box.write("elsewhere/Dockerfile", "FROM alpine\n");
  auto r = b.deploy({"--dry-run", "--deployment", "main"},
                    RunOptions{.env = {{"TESS_ALLOW_OUTSIDE", "/nowhere::" + (b.box.work / "elsewhere").string()}},
                               .unsetEnv = {"TESS_TOKEN"}});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  EXPECT_TRUE(has(r.out, "  build web              ../elsewhere  sha256:")) << r.out;
  EXPECT_EQ(r.err, "warning: services.web.build.context lies outside the project directory and is uploaded: " +
                       fs::canonical(b.box.work / "elsewhere").string() + "\n");
}

// Loader warnings are the user's hint when a load fails, so they come first, and
// always on standard error.
TEST(ContextRules, LoaderWarningsOnStandardErrorAndBeforeAFailure) {
  Sandbox box;
  fs::path dir = box.work / "plex";
  box.write("plex/.env", "PLEX_MEDIA_PATH=/srv/media\n");
  box.write("plex/compose.yaml", "services:\n  plex:\n    image: plex\n    volumes: [\"${PLEX_MEDIA_PATH}:/media/\"]\n");
  std::string hint = " (it is defined in .env, which tess does not read: export it or use env_file)";
  auto failed = box.tess({"deploy", "--dry-run", "--deployment", "main"}, RunOptions{.cwd = dir});
  EXPECT_EQ(failed.exitCode, 1) << failed.all();
  EXPECT_TRUE(failed.err.starts_with("warning: variable \"PLEX_MEDIA_PATH\" is not set: substituting an empty string" +
                                     hint + "\ntess: load compose project: "))
      << failed.err;
  EXPECT_FALSE(has(failed.out, "warning")) << failed.out;

  box.write("plex/compose.yaml", "services:\n  plex:\n    image: plex:${TAG:-1}${SUFFIX}\n");
  RunOptions withCompose{.cwd = dir, .env = {{"COMPOSE_FILE", "other.yaml"}, {"COMPOSE_PROFILES", "debug"}}};
  std::string warnings =
      "warning: COMPOSE_FILE is set, but tess does not read it: pass the files with --file (-f), or list them "
      "under files: in .tess.yml\n"
      "warning: COMPOSE_PROFILES is set, but tess does not read it: pass --profile to deploy the services of a "
      "profile\n"
      "warning: variable \"SUFFIX\" is not set: substituting an empty string\n";
  for (const std::string cmd : {"deploy", "compose"}) {
    SCOPED_TRACE(cmd);
    std::vector<std::string> args = {cmd};
    if (cmd == "deploy") args.insert(args.end(), {"--dry-run", "--deployment", "main"});
    auto ok = box.tess(args, withCompose);
    EXPECT_EQ(ok.exitCode, 0) << ok.all();
    EXPECT_TRUE(ok.err.starts_with(warnings)) << ok.err;
    EXPECT_FALSE(has(ok.out, "warning")) << ok.out;
  }
}

}  // namespace
}  // namespace tess::e2e
