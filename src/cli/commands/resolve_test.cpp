/*
 * Drives resolveApp, resolveDeployment, requireApp and the environment's token lookup through the
 * real root command, in scratch repositories made in a temporary directory. Each run builds a
 * fresh Environment and root command and parses the arguments, so the next run sees a project file
 * or variable changed in between. A probe subcommand records what each resolver returned. The
 * remaining tests call the note helpers and the token-destination check directly with fixed
 * inputs.
 */
#include "cli/commands/resolve.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "tessclient/config/credentials.h"

namespace tess::cli {
namespace {

namespace fs = std::filesystem;

// A scratch directory as the working directory, with its own credential store and
// none of the variables that would leak the developer's own setup into a result.
class ResolveTest : public ::testing::Test {
protected:
  // Tests change the working directory, so it is saved here and restored in TearDown for the tests
  // that follow.
  void SetUp() override { cwd_ = fs::current_path(); }
  void TearDown() override { fs::current_path(cwd_); }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // Runs `tess <args> probe <probeArgs>` where probe has --app and --deployment.
  void run(std::vector<std::string> args) {
    base::CapturedIO io;
    Environment env(io.streams());
    auto rootCmd = newRootCmd(env, {"dev", "none", "unknown"});
    auto probe = std::make_unique<Command>();
    probe->use = "probe";
    probe->flags().stringVar(&appFlag_, "app", 0, "app");
    probe->flags().stringVar(&deploymentFlag_, "deployment", 0, "deployment");
    // The probe stores its results in the fixture instead of printing them, so the tests read them
    // after execute returns.
    probe->run = [this, &env](Command&, const std::vector<std::string>&) -> base::Result<void> {
      app = resolveApp(env, appFlag_);
      deployment = resolveDeployment(env, deploymentFlag_);
      token = env.token();
      required = requireApp(env, appFlag_);
      return {};
    };
    rootCmd->addCommand(std::move(probe));
    auto r = rootCmd->execute(base::Context::background(), env.io, args);
    // An ASSERT in this helper ends only run, not the calling test, so the later expectations
    // still run after a failed execute.
    ASSERT_TRUE(r) << r.error().text();
  }

  // Declaration order matters here. root_ is set from tmp_ and env_ uses root_, so these members
  // must stay in this order.
  tess::testing::TempDir tmp_{"tess-resolve-"};
  fs::path root_ = tmp_.path(), cwd_;
  // Clearing these variables keeps a developer's own token, endpoint or config home out of the
  // results. TESS_CONFIG_HOME points the credential store into the scratch directory.
  tess::testing::ScopedEnv env_{{{"TESS_TOKEN", std::nullopt},
                           {"TESS_ENDPOINT", std::nullopt},
                           {"XDG_CONFIG_HOME", std::nullopt},
                           {"TESS_CONFIG_HOME", (root_ / "store").string()}}};
  std::optional<std::string> appFlag_, deploymentFlag_;
  Resolved app, deployment, token;
  base::Result<Resolved> required = Resolved{};
};

TEST_F(ResolveTest, NamesComeFromTheRepositoryUnlessTheProjectFileOrAFlagSaysOtherwise) {
  // Running from a subdirectory shows that the names come from the repository. Its directory
  // Shop_Front.Web becomes shop-front-web, and the branch Feature/Login_Page becomes
  // feature-login-page.
  fs::path repo = root_ / "Shop_Front.Web";
  write(repo / ".git" / "HEAD", "ref: refs/heads/Feature/Login_Page\n");
  fs::create_directories(repo / "sub");
  fs::current_path(repo / "sub");

  run({"probe"});
  EXPECT_EQ(app.value, "shop-front-web");
  EXPECT_EQ(app.source, "directory");
  EXPECT_EQ(deployment.value, "feature-login-page");
  EXPECT_EQ(deployment.source, "branch");

  // The project file at the repository root overrides both detected names.
  write(repo / ".tess.yml", "app: shop\ndeployment: prod\n");
  run({"probe"});
  EXPECT_EQ(app.value, "shop");
  EXPECT_EQ(app.source, "project file");
  EXPECT_EQ(deployment.value, "prod");
  EXPECT_EQ(deployment.source, "project file");

  // An explicit empty flag is an answer, not a reason to fall back.
  run({"probe", "--app", "", "--deployment=staging"});
  // An empty --app is kept as given, with source flag, and requireApp refuses it with the plain
  // advice.
  EXPECT_EQ(app.value, "");
  EXPECT_EQ(app.source, "flag");
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().text(),
            "no application: pass --app <slug>, set `app:` in .tess.yml, or run inside a named directory");
  EXPECT_EQ(deployment.value, "staging");
  EXPECT_EQ(deployment.source, "flag");
}

TEST_F(ResolveTest, DetachedHeadHasNoDeployment) {
  fs::path repo = root_ / "r";
  // A HEAD holding a commit hash rather than a ref names no branch, so both the value and the
  // source stay empty.
  write(repo / ".git" / "HEAD", "0123456789abcdef0123456789abcdef01234567\n");
  fs::current_path(repo);
  run({"probe"});
  EXPECT_EQ(deployment.value, "");
  EXPECT_EQ(deployment.source, "");
}

TEST_F(ResolveTest, TokenPrecedenceAndTheEndpointInEffect) {
  fs::current_path(root_);
  client::config::Config store;
  // The token is stored under the production URL with a trailing slash, yet the default endpoint
  // finds it.
  ASSERT_TRUE(store.setToken("https://api.tessary.com/", "stored-prod"));

  run({"probe"});
  EXPECT_EQ(token.value, "stored-prod");
  EXPECT_EQ(token.source, "credential store");

  // Another endpoint has no stored token.
  run({"--staging", "probe"});
  // --staging switches the endpoint, and the production token is not offered there.
  EXPECT_EQ(token.value, "");
  EXPECT_EQ(token.source, "");
  // A host written in upper case still matches the stored production token.
  run({"--endpoint", "https://API.tessary.com", "probe"});
  EXPECT_EQ(token.value, "stored-prod");

  // Each later source wins over the ones before it: the project file over the store, the
  // environment over the file, and the flag over the environment.
  write(root_ / ".tess.yml", "token: from-file\n");
  run({"probe"});
  EXPECT_EQ(token.value, "from-file");
  EXPECT_EQ(token.source, "project file");

  env_.set("TESS_TOKEN", "from-env");
  run({"probe"});
  EXPECT_EQ(token.value, "from-env");
  EXPECT_EQ(token.source, "environment");

  run({"--token", "from-flag", "probe"});
  EXPECT_EQ(token.value, "from-flag");
  EXPECT_EQ(token.source, "flag");
}

TEST_F(ResolveTest, DamagedStoreIsSkippedSilently) {
  fs::current_path(root_);
  // A broken credentials file gives no token, and the run itself still succeeds. The environment's
  // token is still used afterwards.
  write(root_ / "store" / "credentials.json", "{broken");
  run({"probe"});
  EXPECT_EQ(token.value, "");
  env_.set("TESS_TOKEN", "env");
  run({"probe"});
  EXPECT_EQ(token.value, "env");
}

TEST_F(ResolveTest, RequireAppWordsTheMissingApplicationInOnePlace) {
  fs::current_path(root_);
  base::CapturedIO io;
  Environment env(io.streams());
  auto given = requireApp(env, "shop");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->value, "shop");
  // An empty flag together with a firstChoice puts the command's own way first in the advice.
  auto none = requireApp(env, "", "name it first (`tess exec <app> <service>`)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "no application: name it first (`tess exec <app> <service>`), pass --app <slug>, set `app:` in .tess.yml, "
            "or run inside a named directory");
}

// Which tokens may go to an endpoint a project file chose: its own, and any to the
// built-in endpoints however the file writes them.
TEST(TokenDestination, ProjectFileEndpointsAndPlainHTTP) {
  struct Case {
    std::string endpoint, endpointSource, tokenSource;
    bool allowed;
  } cases[] = {
      {"https://tessary.example", "project file", "environment", false},
      {"https://tessary.example", "project file", "credential store", false},
      {"https://tessary.example", "project file", "prompt", false},
      {"https://tessary.example", "project file", "project file", true},
      {"HTTPS://API.tessary.com/", "project file", "flag", true},
      {"https://api.staging.tessary.com", "project file", "environment", true},
      {"https://tessary.example", "environment", "environment", true},
      {"https://tessary.example", "flag", "credential store", true},
      {"http://127.0.0.1:8787", "project file", "project file", true},
      {"http://tessary.example", "project file", "project file", false},
      {"http://tessary.example", "flag", "flag", false},
      {"http://localhost:8787", "flag", "flag", true},
  };
  for (const auto& c : cases) {
    GlobalOptions o;
    o.endpoint = c.endpoint;
    o.endpointSource = c.endpointSource;
    o.project.path = "/repo/.tess.yml";
    EXPECT_EQ(bool(checkTokenDestination(o, c.tokenSource)), c.allowed)
        << c.endpoint << " from " << c.endpointSource << ", token from " << c.tokenSource;
  }
  // endpointNote gives a suffix for each endpoint source except a flag, which gets none.
  EXPECT_EQ(endpointNote("project file"), "  (from .tess.yml)");
  EXPECT_EQ(endpointNote("environment"), "  (from $TESS_ENDPOINT)");
  EXPECT_EQ(endpointNote("staging"), "  (from --staging)");
  EXPECT_EQ(endpointNote("default"), "  (default)");
  EXPECT_EQ(endpointNote("flag"), "");
}

TEST(ProvenanceNote, Words) {
  EXPECT_EQ(provenanceNote("branch"), "  (from branch)");
  EXPECT_EQ(provenanceNote("directory"), "  (from directory)");
  EXPECT_EQ(provenanceNote("project file"), "  (from .tess.yml)");
  EXPECT_EQ(provenanceNote("flag"), "");
  // An empty source, as an unresolved name has, gets no note.
  EXPECT_EQ(provenanceNote(""), "");
  EXPECT_EQ(deploymentNote("main", "branch"), ", deployment main  (from branch)");
  EXPECT_EQ(deploymentNote("prod", "flag"), ", deployment prod");
}

}  // namespace
}  // namespace tess::cli
