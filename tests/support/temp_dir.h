// A new folder under the system's temporary folder, removed with all it holds.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "os/random_hex.h"

namespace tess::testing {

// Makes a folder under the system's temporary folder, named by the prefix plus os::randomHex(6),
// retrying up to ten times when creation fails or the name already exists. It then keeps the
// canonical path, and throws with the last error if every try fails. Destruction removes the
// folder and all its contents, ignoring errors.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "tess-test-") {
    std::error_code ec;
    for (int attempt = 0; attempt < 10 && path_.empty(); ++attempt) {
      auto p = std::filesystem::temp_directory_path(ec) / (prefix + os::randomHex(6));
      if (!ec && std::filesystem::create_directory(p, ec)) path_ = std::filesystem::canonical(p, ec);
    }
    if (path_.empty()) throw std::runtime_error("cannot make a temporary folder: " + ec.message());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
  std::filesystem::path path_;
};

}  // namespace tess::testing
