// A scratch folder to build contexts in and pack them from.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bundle/pack_context.h"
#include "support/temp_dir.h"

namespace tess::bundle {

// Each test gets a fresh temporary root. The helpers build files, folders and links under it and
// pack a context from it, recording a test failure when packing does not turn out as the test
// expects.
class Pack : public ::testing::Test {
protected:
  void TearDown() override {
    // Gives the owner full access to the root again, so a test that took away the root's
    // permissions does not stop the temporary folder from being removed.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  }

  // In the system's own separators, as messages name paths.
  std::string path(const std::string& rel) const { return (root_ / rel).make_preferred().string(); }
  void file(const std::string& rel, const std::string& content, unsigned mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << content;
    // The mode is set after the content is written, so it is exact whatever the umask is, and a
    // mode without write bits still leaves the file with its bytes.
    std::filesystem::permissions(path(rel), std::filesystem::perms(mode));
  }
  void dir(const std::string& rel, unsigned mode = 0755) {
    std::filesystem::create_directories(path(rel));
    std::filesystem::permissions(path(rel), std::filesystem::perms(mode));
  }
  void symlink(const std::string& target, const std::string& rel) {
    std::filesystem::create_symlink(target, path(rel));
  }

  // On failure it returns an empty archive so the test can go on; the failure is already recorded
  // with the error's text.
  PackedArchive pack(const std::string& rel = "ctx", const PackHooks& hooks = {}) {
    auto r = packContext(base::Context::background(), path(rel), hooks);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : PackedArchive{};
  }
  base::Error packError(const std::string& rel = "ctx", const PackHooks& hooks = {}) {
    auto r = packContext(base::Context::background(), path(rel), hooks);
    EXPECT_FALSE(r);
    // If packing unexpectedly succeeds, it returns an error reading "packed", so a check against
    // the expected message still fails with something readable.
    return r ? base::Error("packed") : r.error();
  }

  tess::testing::TempDir tmp_{"tess-pack-"};
  // Declared after tmp_ so that tmp_ is built first, since members are initialised in declaration
  // order.
  std::filesystem::path root_ = tmp_.path();
};

}  // namespace tess::bundle
