// `tess compose` as a user runs it: in a project directory, with the process
// environment, printing the document a deploy would upload.
#include <gtest/gtest.h>

#include <sstream>

#include "compose/corpus_case_testing.h"
#include "harness.h"

namespace fs = std::filesystem;
using tess::e2e::RunOptions;
using tess::e2e::Sandbox;

namespace {

// Every corpus project prints its golden document on standard output, and its
// dropped list, warnings and shell variables on standard error.
TEST(Compose, CorpusProjectsPrintTheirGoldenDocuments) {
  Sandbox box;
  // Each directory found under tests/compose is one corpus case, run from inside itself so
  // relative paths resolve as a user's would.
  auto dirs = tess::compose::corpusCases(fs::path(TESS_SOURCE_DIR) / "tests/compose");
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    auto c = tess::compose::CorpusCase::read(dir);
    RunOptions opts;
    opts.cwd = dir;
    // The case's own variables reach tess through the process environment, the same way a shell
    // would pass them.
    for (const auto& [k, v] : c.env) opts.env[k] = v;
    std::vector<std::string> args = {"compose"};
    // The optional profile and each listed service become repeated command-line flags, e.g.
    // services {a, b} add "--service a --service b".
    if (!c.profile.empty()) args.insert(args.end(), {"--profile", c.profile});
    for (const auto& s : c.services) args.insert(args.end(), {"--service", s});
    auto r = box.tess(args, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Standard output is passed through the case's portable() before it is compared with the
    // expected YAML.
    EXPECT_EQ(c.portable(r.out), c.expectedYAML());
    std::string dropped = c.expectedDropped();
    if (dropped.empty()) {
      EXPECT_EQ(r.err.find("Dropped:"), std::string::npos) << r.err;
    } else {
      // Each expected dropped line must appear indented by two spaces: a dropped entry "x" is
      // looked for as "  x\n" somewhere after a "Dropped:" header.
      std::string block;
      std::istringstream lines(dropped);
      for (std::string line; std::getline(lines, line);) block += "  " + line + "\n";
      EXPECT_NE(r.err.find("Dropped:      "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(block), std::string::npos) << r.err;
    }
    std::string notes = c.expectedNotes();
    // With no expected notes, stderr must hold no warning at all; with notes, the loop below
    // requires each note line, whole, in the portable stderr.
    if (notes.empty()) {
      EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    }
    std::istringstream lines(notes);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(c.portable(r.err).find(line + "\n"), std::string::npos) << line << "\n" << r.err;
  }
  // Guards against the corpus search finding few or no directories, which would let the loop pass
  // without checking anything.
  EXPECT_GE(dirs.size(), 17u);
}

TEST(Compose, ExampleProjectAndFailures) {
  Sandbox box;
  RunOptions inExamples;
  inExamples.cwd = fs::path(TESS_SOURCE_DIR) / "examples";
  auto ok = box.tess({"compose"}, inExamples);
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  // rfind with position 0 tests that the output starts with the project name line.
  EXPECT_EQ(ok.out.rfind("name: examples\n", 0), 0u);
  // The example's key value must not appear in the printed document.
  EXPECT_EQ(ok.out.find("demo-api-key"), std::string::npos);

  box.write("compose.yaml", "services:\n  web:\n    image: ${TAG:?set TAG to the release}\n");
  auto bad = box.tess({"compose"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "tess: load compose project: compose.yaml:3: services.web.image: required variable \"TAG\" is not set: "
            "set TAG to the release\n");
}

// The dry run of a deploy plans the project `tess compose` prints: each build packs
// the directory its base file named, and the plan names (never shows) the values taken
// from this shell.
TEST(Compose, DeployDryRunPlansTheSameProject) {
  Sandbox box;
  // Each fixture is run from its own directory, with the environment its corpus case declares.
  auto dryRun = [&](const std::string& fixture) {
    RunOptions opts;
    opts.cwd = fs::path(TESS_SOURCE_DIR) / "tests/compose" / fixture;
    for (const auto& [k, v] : tess::compose::CorpusCase::read(opts.cwd).env) opts.env[k] = v;
    return box.tess({"deploy", "--dry-run", "--app", "demo"}, opts);
  };
  auto builds = dryRun("build_after_merge");
  ASSERT_EQ(builds.exitCode, 0) << builds.err;
  // The folder column is as wide as its longest entry.
  for (const char* line : {"\n  build api              services/api  sha256:",
                           "\n  build app              app           sha256:",
                           "\n  build worker           worker        sha256:"})
    EXPECT_NE(builds.out.find(line), std::string::npos) << line << "\n" << builds.out;

  auto shell = dryRun("shell_values");
  ASSERT_EQ(shell.exitCode, 0) << shell.err;
  EXPECT_NE(shell.out.find("Services:     web, worker\n"
                           "Environment from this shell: web: NPM_TOKEN (build arg), POSTGRES_PASSWORD, SMTP_HOST\n"
                           "Environment from this shell: worker: LOG_LEVEL, POSTGRES_PASSWORD\n"),
            std::string::npos)
      << shell.out;
  // The value behind one of the shell variables must not be printed; only its name is listed.
  EXPECT_EQ(shell.out.find("correct-horse"), std::string::npos);
  EXPECT_NE(shell.err.find("warning: service \"web\": environment FEATURE_FLAGS has no value and is set neither in "
                           "this shell nor in an env file: it is left unset\n"),
            std::string::npos)
      << shell.err;
}

// The API token is in this shell's environment, and a cloned project asks for it.
TEST(Compose, TessVariablesNeverReachTheDocument) {
  Sandbox box;
  RunOptions withToken;
  // With a real-looking token in the environment, any interpolation of it would show up in the
  // output, so each case must be refused before the document is printed.
  withToken.env["TESS_TOKEN"] = "tess_tok_never_printed";
  struct Case {
    const char* compose;
    const char* want;
  } cases[] = {
      {"services:\n  web:\n    image: x\n    environment:\n      GREETING: \"hello ${TESS_TOKEN}\"\n",
       "tess: load compose project: compose.yaml:5: services.web.environment.GREETING: variable \"TESS_TOKEN\" is one "
       "of tess's own settings (TESS_*), which a project never reads: use another name\n"},
      {"services:\n  web:\n    image: x\n    secrets: [t]\nsecrets:\n  t:\n    environment: TESS_TOKEN\n",
       "tess: load compose project: compose.yaml:7: secret \"t\": environment: variable \"TESS_TOKEN\" is one of tess's "
       "own settings (TESS_*), which a project never reads: use another name\n"},
      {"services:\n  web:\n    image: x\n    environment: [TESS_TOKEN]\n",
       "tess: compose.yaml:4: service \"web\": environment TESS_TOKEN: variable \"TESS_TOKEN\" is one of tess's own "
       "settings (TESS_*), which a project never reads: use another name\n"},
  };
  // Every case must exit 1, print nothing on stdout, and give exactly the expected error on
  // stderr.
  for (const auto& c : cases) {
    box.write("compose.yaml", c.compose);
    auto r = box.tess({"compose"}, withToken);
    EXPECT_EQ(r.exitCode, 1) << c.compose;
    EXPECT_EQ(r.out, "") << c.compose;
    EXPECT_EQ(r.err, c.want);
  }
}

}  // namespace
