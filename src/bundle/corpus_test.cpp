// Every project under tests/compose loads to its golden document.
// TESS_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include "bundle/dropped.h"
#include "bundle/load_selected.h"
#include "compose/corpus_case_testing.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

TEST(Corpus, ProjectsLoadToTheirGoldenDocuments) {
  bool update = getenv("TESS_UPDATE_GOLDEN") != nullptr;
  auto dirs = compose::corpusCases(fs::path(TESS_SOURCE_DIR) / "tests/compose");
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    auto c = compose::CorpusCase::read(dir);
    compose::Options opts;
    opts.workingDir = dir.string();
    opts.environment = c.env;
    auto doc = loadDocument(base::Context::background(), {}, Selection{c.profile, c.services}, {}, opts);
    ASSERT_TRUE(doc) << doc.error().text();
    std::string dropped;
    for (const auto& d : doc->droppedMounts) dropped += d.string() + "\n";
    auto keys = droppedKeys(doc->composeYAML);
    ASSERT_TRUE(keys) << keys.error().text();
    for (const auto& d : *keys) dropped += d.string() + "\n";

    if (update) {
      std::ofstream(dir / "expected.yaml", std::ios::binary) << c.portable(doc->composeYAML);
      if (!dropped.empty()) std::ofstream(dir / "expected.dropped", std::ios::binary) << dropped;
      else fs::remove(dir / "expected.dropped");
      continue;
    }
    EXPECT_EQ(c.portable(doc->composeYAML), c.expectedYAML());
    EXPECT_EQ(dropped, c.expectedDropped());
  }
  EXPECT_GE(dirs.size(), 8u);
}

}  // namespace
}  // namespace tess::bundle
