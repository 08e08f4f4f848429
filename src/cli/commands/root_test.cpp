/*
 * Tests how the root command fills the global options from a project file. Each run builds a fresh
 * environment and command tree in a temporary working directory, optionally writes .tess.yml,
 * executes `version`, and keeps a copy of the options it ended with. One test walks the endpoint
 * precedence and records which origin releases come from; the other checks that -f and --org
 * override the project's files and org. ScopedEnv clears TESS_ENDPOINT for each test and restores
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/iostreams.h"
#include "cli/commands/commands.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tess;
using namespace tess::cli;

namespace {

// Runs `tess version` with the given arguments in a directory holding the given
// project file, and keeps the options as the command saw them.
class RootDefaults : public ::testing::Test {
protected:
  // The project file is looked for from the working directory, so each test runs inside its own
  // temporary directory; TearDown returns to the old one.
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }
  base::Result<void> run(std::vector<std::string> args, const std::string& project = "") {
    // An empty project argument leaves any .tess.yml from an earlier run in place, which is why
    // EndpointPrecedence removes it explicitly.
    if (!project.empty()) std::ofstream(dir_ / ".tess.yml") << project;
    base::CapturedIO io;
    Environment env(io.streams());
    // A new tree per run re-reads TESS_ENDPOINT as the --endpoint default, so env_.set between
    // runs takes effect.
    auto root = newRootCmd(env, {"dev", "none", "now"});
    args.push_back("version");
    auto r = root->execute(base::Context::background(), env.io, args);
    options = env.options;
    return r;
  }
  tess::testing::ScopedEnv env_{{{"TESS_ENDPOINT", std::nullopt}}};
  tess::testing::TempDir tmp_{"tess-root-"};
  fs::path dir_ = tmp_.path(), old_;
  GlobalOptions options;
};

}  // namespace

// Each endpoint knows where it came from; releases never come from the project
// file's.
TEST_F(RootDefaults, EndpointPrecedence) {
  const std::string project = "endpoint: http://from-project\norg: acme\nfiles: [a.yml, b.yml]\n";
  auto expect = [&](const std::string& endpoint, const std::string& source, const std::string& origin) {
    EXPECT_EQ(options.endpoint, endpoint);
    EXPECT_EQ(options.endpointSource, source);
    EXPECT_EQ(releaseOrigin(options), origin);
  };
  ASSERT_TRUE(run({}, project));
  // The project's endpoint is used for requests, but releaseOrigin still gives the production
  // endpoint.
  expect("http://from-project", "project file", kProductionEndpoint);

  env_.set("TESS_ENDPOINT", "http://from-env");
  ASSERT_TRUE(run({}, project));
  expect("http://from-env", "environment", "http://from-env");

  ASSERT_TRUE(run({"--endpoint", "http://from-flag"}, project));
  expect("http://from-flag", "flag", "http://from-flag");

  ASSERT_TRUE(run({"--staging"}, project));
  expect(kStagingEndpoint, "staging", kStagingEndpoint);

  env_.set("TESS_ENDPOINT", std::nullopt);
  fs::remove(dir_ / ".tess.yml");
  // With no project file and no TESS_ENDPOINT, both the endpoint and its source fall back to the
  // defaults.
  ASSERT_TRUE(run({}));
  expect(kProductionEndpoint, "default", kProductionEndpoint);
}

TEST_F(RootDefaults, FilesAndOrgFromProjectUnlessGiven) {
  const std::string project = "org: acme\nfiles: [a.yml, b.yml]\n";
  ASSERT_TRUE(run({}, project));
  EXPECT_EQ(options.org, "acme");
  EXPECT_EQ(options.composeFiles,
            (std::vector<std::string>{(dir_ / "a.yml").string(), (dir_ / "b.yml").string()}));

  // A -f value is kept exactly as given, and an explicit empty --org beats the project's "acme".
  ASSERT_TRUE(run({"-f", "only.yml", "--org", ""}, project));
  EXPECT_EQ(options.composeFiles, std::vector<std::string>{"only.yml"});
  EXPECT_EQ(options.org, "");
}
