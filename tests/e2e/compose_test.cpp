// `tess compose` as a user runs it: in a project directory, with the process
// environment, printing the document a deploy would upload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace fs = std::filesystem;
using tess::e2e::RunOptions;
using tess::e2e::Sandbox;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Every corpus project prints its golden document on standard output and its
// dropped list on standard error.
TEST(Compose, CorpusProjectsPrintTheirGoldenDocuments) {
  Sandbox box;
  fs::path corpus = fs::path(TESS_SOURCE_DIR) / "tests/compose";
  int n = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (!entry.is_directory()) continue;
    ++n;
    fs::path dir = entry.path();
    SCOPED_TRACE(dir.filename().string());
    RunOptions opts;
    opts.cwd = dir;
    opts.env["HOME"] = "/home/dev";
    std::istringstream env(slurp(dir / "case.env"));
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos) opts.env[line.substr(0, eq)] = line.substr(eq + 1);
    std::vector<std::string> args = {"compose"};
    std::istringstream select(slurp(dir / "case.select"));
    for (std::string line; std::getline(select, line);) {
      if (line.starts_with("profile: ")) args.insert(args.end(), {"--profile", line.substr(9)});
      if (line.starts_with("service: ")) args.insert(args.end(), {"--service", line.substr(9)});
    }
    auto r = box.tess(args, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(replaceAll(r.out, dir.string(), "<project>"), slurp(dir / "expected.yaml"));
    std::string dropped = slurp(dir / "expected.dropped");
    if (dropped.empty()) {
      EXPECT_EQ(r.err.find("Dropped:"), std::string::npos) << r.err;
    } else {
      std::string block;
      std::istringstream lines(dropped);
      for (std::string line; std::getline(lines, line);) block += "  " + line + "\n";
      EXPECT_NE(r.err.find("Dropped:      "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(block), std::string::npos) << r.err;
    }
  }
  EXPECT_GE(n, 8);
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
