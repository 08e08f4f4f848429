#include "detect/git_index.h"

#include <cstdint>
#include <string_view>

#include "detect/repo.h"
#include "os/file_io.h"

namespace tess::detect {

namespace {

uint32_t be32(std::string_view d, size_t at) {
  auto b = [&](size_t i) { return uint32_t(uint8_t(d[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint16_t be16(std::string_view d, size_t at) { return uint16_t(uint8_t(d[at]) << 8 | uint8_t(d[at + 1])); }

constexpr uint32_t kRegularExecutable = 0100755;

// The entries with a hash of hashSize bytes; none when they do not fit it, which
// is how a SHA-256 index is told from a SHA-1 one.
std::optional<std::set<std::string>> parseEntries(std::string_view d, uint32_t version, uint32_t count,
                                                  size_t hashSize) {
  std::set<std::string> out;
  std::string path;  // the previous entry's, which version 4 builds on
  size_t at = 12;
  for (uint32_t i = 0; i < count; ++i) {
    size_t fixed = 40 + hashSize + 2;
    if (at + fixed > d.size()) return std::nullopt;
    uint32_t mode = be32(d, at + 24);
    uint16_t flags = be16(d, at + 40 + hashSize);
    if (version >= 3 && (flags & 0x4000)) fixed += 2;
    size_t name = at + fixed;
    if (name > d.size()) return std::nullopt;
    if (version == 4) {
      // How many bytes of the previous path to drop, in git's offset encoding.
      size_t drop = 0;
      for (;;) {
        if (name >= d.size()) return std::nullopt;
        uint8_t c = uint8_t(d[name++]);
        drop = (drop << 7) | (c & 0x7f);
        if (!(c & 0x80)) break;
        ++drop;
      }
      if (drop > path.size()) return std::nullopt;
      path.resize(path.size() - drop);
    } else {
      path.clear();
    }
    size_t end = d.find('\0', name);
    if (end == std::string_view::npos) return std::nullopt;
    path.append(d.substr(name, end - name));
    size_t nameLength = flags & 0xfff;
    if (nameLength < 0xfff && nameLength != path.size()) return std::nullopt;
    // Versions 2 and 3 pad each entry with 1 to 8 NULs to a multiple of 8 bytes.
    at = version == 4 ? end + 1 : at + ((fixed + path.size() + 8) & ~size_t(7));
    if (at > d.size()) return std::nullopt;
    if (mode == kRegularExecutable) out.insert(path);
  }
  return out;
}

}  // namespace

std::optional<std::set<std::string>> executablesInIndexData(std::string_view d) {
  if (d.size() < 12 || d.substr(0, 4) != "DIRC") return std::nullopt;
  uint32_t version = be32(d, 4);
  if (version < 2 || version > 4) return std::nullopt;
  uint32_t count = be32(d, 8);
  if (auto sha1 = parseEntries(d, version, count, 20)) return sha1;
  return parseEntries(d, version, count, 32);
}

std::optional<std::set<std::string>> executablesInIndex(const std::string& root) {
  auto gitDir = resolveGitDir(root + "/.git");
  if (!gitDir) return std::nullopt;
  auto data = os::readFile(*gitDir + "/index");
  if (!data) return std::nullopt;
  return executablesInIndexData(*data);
}

}  // namespace tess::detect
