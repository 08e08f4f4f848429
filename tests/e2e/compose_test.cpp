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
  auto dirs = tess::compose::corpusCases(fs::path(TESS_SOURCE_DIR) / "tests/compose");
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    auto c = tess::compose::CorpusCase::read(dir);
    RunOptions opts;
    opts.cwd = dir;
    for (const auto& [k, v] : c.env) opts.env[k] = v;
    std::vector<std::string> args = {"compose"};
    if (!c.profile.empty()) args.insert(args.end(), {"--profile", c.profile});
    for (const auto& s : c.services) args.insert(args.end(), {"--service", s});
    auto r = box.tess(args, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(c.portable(r.out), c.expectedYAML());
    std::string dropped = c.expectedDropped();
    if (dropped.empty()) {
      EXPECT_EQ(r.err.find("Dropped:"), std::string::npos) << r.err;
    } else {
      std::string block;
      std::istringstream lines(dropped);
      for (std::string line; std::getline(lines, line);) block += "  " + line + "\n";
      EXPECT_NE(r.err.find("Dropped:      "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(block), std::string::npos) << r.err;
    }
    std::string notes = c.expectedNotes();
    if (notes.empty()) EXPECT_EQ(r.err.find("warning:"), std::string::npos) << r.err;
    std::istringstream lines(notes);
    for (std::string line; std::getline(lines, line);)
      EXPECT_NE(c.portable(r.err).find(line + "\n"), std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_GE(dirs.size(), 17u);
}

TEST(Compose, ExampleProjectAndFailures) {
  Sandbox box;
  RunOptions inExamples;
  inExamples.cwd = fs::path(TESS_SOURCE_DIR) / "examples";
  auto ok = box.tess({"compose"}, inExamples);
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out.rfind("name: examples\n", 0), 0u);
  EXPECT_EQ(ok.out.find("demo-api-key"), std::string::npos);

  box.write("compose.yaml", "services:\n  web:\n    image: ${TAG:?set TAG to the release}\n");
  auto bad = box.tess({"compose"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "tess: load compose project: compose.yaml:3: services.web.image: required variable \"TAG\" is not set: "
            "set TAG to the release\n");
}

}  // namespace
