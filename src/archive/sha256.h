// Incremental SHA-256 over OpenSSL's EVP interface, which uses the CPU's SHA
// extensions where there are any.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tess::archive {

class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view data);
  // 64 lower-case hexadecimal digits. Ends the computation: call once.
  std::string hexDigest();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The digest of one whole buffer.
std::string sha256Hex(std::string_view data);

}  // namespace tess::archive
