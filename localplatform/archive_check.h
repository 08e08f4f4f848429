// Checks one gzip-compressed tar archive as it streams in: inflates it, takes the
// SHA-256 of the tar stream, walks the tar headers (so that something which merely
// hashes right but is not an archive is still refused) and keeps one named file's
// content, such as a build context's Dockerfile.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tess::localplatform {

class ArchiveCheck {
public:
  // wantFile: a slash-separated path inside the archive whose content to keep (at
  // most 1 MiB of it); empty: none. limit: most uncompressed bytes accepted.
  explicit ArchiveCheck(std::string wantFile = {}, uint64_t limit = uint64_t{8} << 30);
  ~ArchiveCheck();
  ArchiveCheck(const ArchiveCheck&) = delete;
  ArchiveCheck& operator=(const ArchiveCheck&) = delete;

  base::Result<void> feed(std::string_view gz);
  // Fails unless the gzip stream and the tar archive inside it both ended properly.
  // Returns the SHA-256 of the tar stream, 64 lower-case hex digits.
  base::Result<std::string> finish();

  // The wanted file's content, once seen.
  const std::optional<std::string>& file() const { return file_; }
  // Names of the entries seen, in archive order (the first kMaxNames), so tests can
  // tell what a client packed.
  static constexpr size_t kMaxNames = 4096;
  const std::vector<std::string>& names() const { return names_; }

private:
  base::Result<void> tarBytes(std::string_view data);
  base::Result<void> tarHeader(const char* block);

  struct Inflate;
  std::unique_ptr<Inflate> z_;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  std::string wantFile_;
  uint64_t limit_;
  uint64_t total_ = 0;
  std::optional<std::string> file_;
  std::vector<std::string> names_;

  // Tar walk.
  std::string block_;            // a partial 512-byte block
  uint64_t dataLeft_ = 0;        // bytes of the current entry's data (padded) still to come
  uint64_t contentLeft_ = 0;     // of which content (not padding)
  bool capturing_ = false;
  std::string entryContent_;     // pax or long-name content being collected
  char entryType_ = 0;
  std::string nextName_;         // from a pax header or a GNU long name
  int zeroBlocks_ = 0;
  bool streamEnded_ = false;
};

}  // namespace tess::localplatform
