// Reading a packed context back gives every regular file as packing wrote it.
#include "archive/packed_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "archive/sha256.h"
#include "bundle/pack_context.h"
#include "os/path_text.h"
#include "support/temp_dir.h"

namespace tess::bundle {
namespace {

namespace fs = std::filesystem;

TEST(PackedFiles, ListsEveryRegularFileWithSizeModeAndDigest) {
  tess::testing::TempDir tmp("tess-packed-");
  const fs::path& root = tmp.path();
  std::map<std::string, std::string> want = {
      {"Dockerfile", "FROM alpine\n"},
      {"empty", ""},
      // Larger than one read of the decompressor's output, and not a whole block.
      {"big.bin", std::string(700 * 1024 + 3, 'b')},
      {"sp ace/\u00fc \u00f1.txt", "u"},
      {std::string(130, 'l') + "/" + std::string(120, 'n'), "long"},
  };
  for (const auto& [rel, data] : want) {
    fs::path p = root / os::pathOf(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    fs::permissions(p, fs::perms(0644));
  }
  fs::permissions(root / "empty", fs::perms(0700));
#ifdef _WIN32
  // No permission bits to keep there: every file packs as 0644 outside a git work tree.
  const uint32_t emptyMode = 0644;
#else
  const uint32_t emptyMode = 0700;
  // Making links takes a privilege on Windows.
  fs::create_symlink("Dockerfile", root / "link");
#endif
  auto packed = packContext(base::Context::background(), root.string(), "Dockerfile");
  ASSERT_TRUE(packed.has_value()) << packed.error().text();
  auto files = archive::packedFiles(packed->tarGz);
  ASSERT_TRUE(files.has_value()) << files.error().text();
  std::map<std::string, std::string> got;
  for (const auto& f : *files) {
    got[f.path] = f.sha256;
    EXPECT_EQ(f.size, static_cast<int64_t>(want[f.path].size())) << f.path;
    EXPECT_EQ(f.mode, f.path == "empty" ? emptyMode : 0644u) << f.path;
  }
  std::map<std::string, std::string> digests;
  for (const auto& [rel, data] : want) digests[rel] = archive::sha256Hex(data);
  EXPECT_EQ(got, digests);

  auto cut = os::Spool::ofBytes(packed->tarGz.readAll()->substr(0, packed->tarGz.size() / 2));
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(archive::packedFiles(*cut).has_value());
}

}  // namespace
}  // namespace tess::bundle
