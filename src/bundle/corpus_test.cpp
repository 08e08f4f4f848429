// Every project under tests/compose loads to its golden document, dropped list and notes.
// TESS_UPDATE_GOLDEN=1 rewrites the goldens.
#include <gtest/gtest.h>

#include "bundle/dropped.h"
#include "bundle/load_selected.h"
#include "bundle/shell_variables.h"
#include "compose/corpus_case_testing.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

// Each case is loaded with its own profile, services and environment. Warnings become notes,
// followed by the shell-variable plan lines. The dropped list is the dropped mounts followed by
// the dropped keys of the resulting YAML.
TEST(Corpus, ProjectsLoadToTheirGoldenDocuments) {
  bool update = getenv("TESS_UPDATE_GOLDEN") != nullptr;
  auto dirs = compose::corpusCases(fs::path(TESS_SOURCE_DIR) / "tests/compose");
  for (const auto& dir : dirs) {
    SCOPED_TRACE(dir.filename().string());
    auto c = compose::CorpusCase::read(dir);
    compose::Options opts;
    opts.workingDir = dir.generic_string();
    opts.environment = c.env;
    std::string notes;
    auto doc = loadDocument(base::Context::background(), {}, Selection{c.profile, c.services},
                            [&](const std::string& w) { notes += "warning: " + c.portable(w) + "\n"; }, opts);
    ASSERT_TRUE(doc) << doc.error().text();
    for (const auto& line : shellVariablesPlanLines(doc->shellVariables)) notes += line + "\n";
    std::string dropped;
    for (const auto& d : doc->droppedMounts) dropped += d.string() + "\n";
    auto keys = droppedKeys(doc->composeYAML);
    ASSERT_TRUE(keys) << keys.error().text();
    for (const auto& d : *keys) dropped += d.string() + "\n";

    // Update mode writes the goldens instead of comparing. An empty dropped list or empty notes
    // removes its file rather than writing an empty one.
    if (update) {
      std::ofstream(dir / "expected.yaml", std::ios::binary) << c.portable(doc->composeYAML);
      if (!dropped.empty()) std::ofstream(dir / "expected.dropped", std::ios::binary) << dropped;
      else fs::remove(dir / "expected.dropped");
      if (!notes.empty()) std::ofstream(dir / "expected.notes", std::ios::binary) << notes;
      else fs::remove(dir / "expected.notes");
      continue;
    }
    EXPECT_EQ(c.portable(doc->composeYAML), c.expectedYAML());
    EXPECT_EQ(dropped, c.expectedDropped());
    EXPECT_EQ(notes, c.expectedNotes());
  }
  // Guards against an empty or misplaced corpus, which would otherwise pass without checking
  // anything.
  EXPECT_GE(dirs.size(), 17u);
}

}  // namespace
}  // namespace tess::bundle
