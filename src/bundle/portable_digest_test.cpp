// A project packs to the same bytes on every system: names outside ASCII, in the
// context and in the folders above it, are found and go into the archive as their
// UTF-8 bytes, and outside a git work tree every file is 0644 and every folder 0755.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bundle/load_selected.h"
#include "support/temp_dir.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

// A path from UTF-8 text, whatever the system's narrow encoding.
fs::path utf8Path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string utf8Text(const fs::path& p) {
  auto u = p.generic_u8string();
  return std::string(u.begin(), u.end());
}

TEST(PortableDigest, NonAsciiNamesPackAsTheirUtf8Bytes) {
  tess::testing::TempDir tmp("tess-digest-");
  fs::path project = tmp.path() / utf8Path("Projekt M\u00fcller \u0142\u00f3d\u017a");
  fs::path ctx = project / utf8Path("k\u00fcche");
  const std::pair<const char*, const char*> files[] = {
      {"Dockerfile", "FROM alpine\nCOPY . /app\n"},
      {"gr\u00fc\u00dfe/\u00fc \u00f1.txt", "hallo\r\n"},
      {"\u00f1and\u00fa.txt", "x"},
      {"plain.txt", ""},
  };
  for (const auto& [rel, data] : files) {
    fs::path p = ctx / utf8Path(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    fs::permissions(p, fs::perms(0644));
  }
  for (const char* dir : {"", "gr\u00fc\u00dfe"}) fs::permissions(ctx / utf8Path(dir), fs::perms(0755));
  std::ofstream(project / "compose.yaml") << "services:\n  web:\n    build: ./k\u00fcche\n";
  compose::Options o;
  o.workingDir = utf8Text(project);
  o.environment = {{"HOME", "/home/dev"}};
  auto b = loadSelected(base::Context::background(), {}, {}, {}, {}, o);
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_EQ(b->contexts.size(), 1u);
  EXPECT_EQ(b->contexts[0].relContext, "k\u00fcche");
  // What Linux packs from this tree.
  EXPECT_EQ(b->contexts[0].sha256, "d2e8deaa916f1a08f0138b0117ff5966cbf74099535ee9037d2f4c709f63a551");
}

}  // namespace
}  // namespace tess::bundle
