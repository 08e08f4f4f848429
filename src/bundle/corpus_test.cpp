// Every project under tests/compose loads to its golden document. A case directory
// holds the compose files, case.env (the environment, KEY=VALUE lines), optionally
// case.select ("profile: NAME" or "service: NAME" lines), and the goldens
// expected.yaml (the document, with the case directory written as <project>) and
// expected.dropped (the dropped mounts and keys, when there are any).
// TESS_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bundle/dropped.h"
#include "bundle/load_selected.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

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

TEST(Corpus, ProjectsLoadToTheirGoldenDocuments) {
  fs::path root = fs::path(TESS_SOURCE_DIR) / "tests/compose";
  bool update = getenv("TESS_UPDATE_GOLDEN") != nullptr;
  int cases = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    ++cases;
    fs::path dir = entry.path();
    SCOPED_TRACE(dir.filename().string());
    compose::Options opts;
    opts.workingDir = dir.string();
    opts.environment = {{"HOME", "/home/dev"}};
    std::istringstream env(slurp(dir / "case.env"));
    for (std::string line; std::getline(env, line);)
      if (auto eq = line.find('='); eq != std::string::npos) opts.environment[line.substr(0, eq)] = line.substr(eq + 1);
    Selection sel;
    std::istringstream select(slurp(dir / "case.select"));
    for (std::string line; std::getline(select, line);) {
      if (line.starts_with("profile: ")) sel.profile = line.substr(9);
      if (line.starts_with("service: ")) sel.services.push_back(line.substr(9));
    }

    auto doc = LoadDocument(base::Context::background(), {}, sel, {}, opts);
    ASSERT_TRUE(doc) << doc.error().text();
    std::string yaml = replaceAll(doc->composeYAML, dir.string(), "<project>");
    std::string dropped;
    for (const auto& d : doc->droppedMounts) dropped += d.String() + "\n";
    auto keys = DroppedKeys(doc->composeYAML);
    ASSERT_TRUE(keys) << keys.error().text();
    for (const auto& d : *keys) dropped += d.String() + "\n";

    if (update) {
      std::ofstream(dir / "expected.yaml", std::ios::binary) << yaml;
      if (!dropped.empty()) std::ofstream(dir / "expected.dropped", std::ios::binary) << dropped;
      else fs::remove(dir / "expected.dropped");
      continue;
    }
    EXPECT_EQ(yaml, slurp(dir / "expected.yaml"));
    EXPECT_EQ(dropped, slurp(dir / "expected.dropped"));
  }
  EXPECT_GE(cases, 8);
}

}  // namespace
}  // namespace tess::bundle
