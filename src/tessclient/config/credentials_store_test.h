// A credential store in a fresh folder, with the environment that names it restored
// after each test.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tess::client::config {

class CredentialsTest : public ::testing::Test {
protected:
  void writeStore(const std::string& text) {
    std::filesystem::create_directories(root_ / "store");
    std::ofstream(root_ / "store" / "credentials.json") << text;
  }

  tess::testing::TempDir tmp_{"tess-cred-"};
  std::filesystem::path root_ = tmp_.path();
  tess::testing::ScopedEnv env_{{{"XDG_CONFIG_HOME", std::nullopt},
                                 {"TESS_CONFIG_HOME", (root_ / "store").string()}}};
};

}  // namespace tess::client::config
