// A fresh folder to write project files in, and the working directory put back
// after each test.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tess::config {

class ProjectFile : public ::testing::Test {
protected:
  void SetUp() override { old_ = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(old_); }
  void write(const std::filesystem::path& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  // A path under the folder as messages name it, in the system's own separators.
  std::string at(const std::string& rel) const { return (root_ / rel).make_preferred().string(); }

  tess::testing::TempDir tmp_{"tess-project-"};
  std::filesystem::path root_ = tmp_.path(), old_;
};

}  // namespace tess::config
