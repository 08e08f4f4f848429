// Test support: a temporary directory of compose files, removed afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "compose/loader.h"
#include "os/random_hex.h"

namespace tess::compose {

// Owns a uniquely named directory under the system temp path for the life of one test; copying is
// deleted so only one object ever removes it.
class ScratchDir {
public:
  ScratchDir() {
    auto d = std::filesystem::temp_directory_path() / ("tess-compose-" + os::randomHex(6));
    std::error_code ec;
    // When creation fails, path_ stays empty; canonical resolves symbolic links in the temp path,
    // and generic_string gives forward slashes.
    path_ = std::filesystem::create_directory(d, ec) ? std::filesystem::canonical(d).generic_string() : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    // Errors go into ec, so the destructor never throws even if the directory is already gone or
    // was never made.
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void write(const std::string& rel, const std::string& text) const {
    auto p = std::filesystem::path(path_) / rel;
    // Missing parent directories are created, so rel may name a nested file such as
    // "sub/compose.yaml".
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Loads the project from this directory with the given environment and profiles.
  base::Result<Project> load(std::map<std::string, std::string> env = {{"HOME", "/home/dev"}},
                             std::vector<std::string> profiles = {}, std::vector<std::string> files = {}) const {
    Options o;
    o.workingDir = path_;
    o.environment = std::move(env);
    o.profiles = std::move(profiles);
    o.files = std::move(files);
    return compose::load(base::Context::background(), o);
  }

private:
  std::string path_;
};

}  // namespace tess::compose
