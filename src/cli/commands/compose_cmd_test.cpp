/*
 * Runs `tess compose` through the full root command inside a fresh temporary directory, capturing
 * both output streams, and checks the printed document, the selection flags, the project file and
 * the load errors. The fixture moves the working directory into the temporary directory for each
 * test and restores it afterwards, so compose.yaml and .tess.yml written there are the ones found.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/iostreams.h"
#include "cli/commands/root.h"
#include "cli/framework/environment.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class ComposeCmd : public ::testing::Test {
protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  struct Out {
    base::Result<void> result;
    std::string out, err;
  };
  // Each call builds a new environment and root command, so flag values from one run never carry
  // over into the next; the given words are placed after "compose".
  Out run(std::vector<std::string> args) {
    base::CapturedIO io;
    cli::Environment env(io.streams());
    auto root = cli::newRootCmd(env, {"dev", "none", "now"});
    args.insert(args.begin(), "compose");
    auto r = root->execute(base::Context::background(), env.io, args);
    return {r, io.outText(), io.errText()};
  }
  tess::testing::TempDir tmp_{"tess-compose-cmd-"};
  fs::path dir_ = tmp_.path(), old_;
};

TEST_F(ComposeCmd, PrintsTheExampleProjectsDocument) {
  std::string examples = std::string(TESS_SOURCE_DIR) + "/examples/compose.yaml";
  // GREETING is unset so that this shell cannot supply the value the document is expected to show.
  tess::testing::ScopedEnv env({{"GREETING", std::nullopt}});
  auto r = run({"-f", examples});
  ASSERT_TRUE(r.result) << r.result.error().text();
  EXPECT_THAT(r.out, ::testing::StartsWith("name: examples\nservices:\n"));
  EXPECT_THAT(r.out, HasSubstr("      GREETING: Hello from Tessary\n"));
  EXPECT_THAT(r.out, HasSubstr("  app_config:\n    content: |\n      [server]\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("demo-api-key")));  // the secret's value stays out
  EXPECT_THAT(r.err, HasSubstr("Dropped:      "));
  EXPECT_THAT(r.err, HasSubstr("  service \"web\": key \"depends_on\"\n"));
}

// The project file's files list points the loader at deploy/compose.yaml. Without flags, debug
// (profile dev) stays out and web's depends_on is reported as dropped. With --service web only web
// is printed and nothing is reported dropped. Giving --profile and --service together is refused
// before anything is printed.
TEST_F(ComposeCmd, SelectionFlagsProjectFileAndWarnings) {
  write("deploy/compose.yaml",
        "services:\n"
        "  web: {image: \"web:${UNSET_TAG_FOR_TEST}\", depends_on: [db]}\n"
        "  db: {image: postgres}\n"
        "  debug: {image: busybox, profiles: [dev]}\n");
  write(".tess.yml", "files: [deploy/compose.yaml]\n");
  tess::testing::ScopedEnv env({{"UNSET_TAG_FOR_TEST", std::nullopt}});

  auto all = run({});
  ASSERT_TRUE(all.result) << all.result.error().text();
  EXPECT_THAT(all.out, HasSubstr("  db:\n"));
  EXPECT_THAT(all.out, Not(HasSubstr("debug")));
  EXPECT_THAT(all.err, HasSubstr("warning: variable \"UNSET_TAG_FOR_TEST\" is not set: substituting an empty string\n"));
  EXPECT_THAT(all.err, HasSubstr("Dropped:      1 key the platform does not act on\n"
                                 "  service \"web\": key \"depends_on\"\n"));

  auto one = run({"--service", "web"});
  ASSERT_TRUE(one.result) << one.result.error().text();
  EXPECT_THAT(one.out, Not(HasSubstr(" db")));  // the folder's random name may hold "db"
  EXPECT_THAT(one.err, Not(HasSubstr("Dropped:")));  // nothing left to drop

  auto dev = run({"--profile", "dev"});
  ASSERT_TRUE(dev.result) << dev.result.error().text();
  EXPECT_THAT(dev.out, HasSubstr("  debug:\n"));

  auto both = run({"--profile", "dev", "--service", "web"});
  ASSERT_FALSE(both.result);
  EXPECT_THAT(both.result.error().text(), HasSubstr("--profile and --service cannot be used together"));
  EXPECT_EQ(both.out, "");
}

// A ports value that is a scalar rather than a list fails the load; the error names the file and
// the line of that key, and standard output stays empty.
TEST_F(ComposeCmd, BadFileNamesFileAndLineAndPrintsNothing) {
  write("compose.yaml", "services:\n  web:\n    image: x\n    ports: 80\n");
  auto r = run({});
  ASSERT_FALSE(r.result);
  EXPECT_EQ(r.result.error().text(),
            "load compose project: compose.yaml:4: service \"web\": ports must be a list, not an integer");
  EXPECT_EQ(r.out, "");
}

}  // namespace
