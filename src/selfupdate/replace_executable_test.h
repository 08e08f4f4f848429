// A folder holding an old `tess` binary to be replaced, removed after each test.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tess::selfupdate {

class ReplaceExecutable : public ::testing::Test {
protected:
  void SetUp() override {
    write(exe, "old binary");
    std::filesystem::permissions(exe, std::filesystem::perms(0751));
  }

  static void write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every file in the directory, so a stray temporary or ".old" shows up.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tess::testing::TempDir tmp{"tess-replace-"};
  std::filesystem::path dir = tmp.path();
  std::string exe = (dir / "tess").string();
};

}  // namespace tess::selfupdate
