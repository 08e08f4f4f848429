/*
 * Finds the images a build starts from by scanning a Dockerfile's FROM instructions, then shapes
 * them into a service's base-image list. dockerfileBases pulls lines from LineReader, joins
 * backslash-continued lines, skips comment lines and hands each whole instruction to
 * BaseCollector, which remembers stage aliases so that a later FROM naming a stage is skipped.
 * baseImages builds the Dockerfile path inside the context and calls dockerfileBases. It then
 * drops names served by additional contexts and repeats, and appends the docker-image references
 * of the additional contexts.
 */
#include "bundle/dockerfile_bases.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "base/ascii_case.h"
#include "base/os_error.h"
#include "base/trim_space.h"
#include "os/file_io.h"
#include "os/regular_file.h"

namespace tess::bundle {
namespace {

// Bytes reserved up front, so a file whose lines fit in this much is read without the buffer
// reallocating.
constexpr size_t initialLineBuffer = 64 * 1024;
// Cap on the buffer, and so on one line: next() never reads past it, and fails once this many
// bytes hold no newline.
constexpr size_t maxLine = 1024 * 1024;

// Splits on runs of whitespace as judged by base::isSpace, so leading, trailing and repeated
// spaces give no empty fields: "  FROM   a " gives {"FROM", "a"}, and an all-space string gives
// none. The views point into s, which must outlive the result.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && base::isSpace(s[i])) i++;
    size_t j = i;
    while (j < s.size() && !base::isSpace(s[j])) j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Keeps state across the instructions of one Dockerfile: the aliases seen so far decide whether a
// later FROM names a stage or an image, so instructions must be examined in file order.
class BaseCollector {
public:
  void examine(std::string_view instruction) {
    auto f = fields(instruction);
    // The keyword is matched case-insensitively. A bare FROM, or any other instruction such as
    // "RUN echo FROM b", is ignored.
    if (f.size() < 2 || base::lower(f[0]) != "from") return;
    size_t i = 1;
    while (i < f.size() && f[i].starts_with("--")) i++;
    if (i >= f.size()) return;
    std::string_view image = f[i];
    std::string alias;
    // An alias needs both "AS" and a name after the image, and is stored lower-cased. The image is
    // lower-cased below only for comparison, so "FROM BUILD" after "AS build" matches while the
    // kept image keeps its written case.
    if (f.size() - i - 1 >= 2 && base::lower(f[i + 1]) == "as") alias = base::lower(f[i + 2]);
    std::string li = base::lower(image);
    // Skipped: scratch in any case, any reference holding "$" (e.g. "repo/img:$TAG"), and an
    // earlier stage's alias.
    if (li != "scratch" && image.find('$') == std::string_view::npos && !aliases_.contains(li))
      images.emplace_back(image);
    // Recorded after the image is judged: a stage may start from an image
    // named like its own alias.
    if (!alias.empty()) aliases_.insert(alias);
  }
  // Kept images in the order of their FROM lines, duplicates included.
  std::vector<std::string> images;

private:
  std::set<std::string> aliases_;
};

// Reads lines through a buffer that starts at 64 KiB and grows to at most 1 MiB.
class LineReader {
public:
  LineReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(initialLineBuffer); }

  // The next line without its end ("\n" or "\r\n"); nullopt at the end of the file.
  base::Result<std::optional<std::string>> next() {
    // Each pass either returns a complete line from the buffer, or compacts it and reads one more
    // chunk. start_ marks the first byte not yet returned, so several lines from one chunk are
    // returned without moving data.
    for (;;) {
      size_t nl = buf_.find('\n', start_);
      if (nl != std::string::npos) {
        std::string line = buf_.substr(start_, nl - start_);
        start_ = nl + 1;
        // Removing one trailing '\r' makes CRLF files yield the same lines as LF files.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      if (eof_) {
        // At end of file, the bytes after the last newline form a final line. An empty remainder
        // ends the file, so a file ending in "\n" yields no extra empty line.
        if (start_ >= buf_.size()) return std::optional<std::string>();
        std::string line = buf_.substr(start_);
        start_ = buf_.size();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return std::optional<std::string>(std::move(line));
      }
      // Drops the lines already returned, so only the partial line remains, and its length is what
      // the cap below checks.
      buf_.erase(0, start_);
      start_ = 0;
      if (buf_.size() >= maxLine) return base::failf("read {}: line longer than {} bytes", path_, maxLine);
      char chunk[16384];
      // Asking for at most the room left keeps buf_ at or below maxLine; e.g. with 1,040,000 bytes
      // held, only 8,576 are requested.
      size_t want = std::min(sizeof chunk, maxLine - buf_.size());
      auto n = os::readSome(fd_, chunk, want);
      if (!n) return base::failf("read {}: {}", path_, base::errnoText(n.error()));
      // A zero-byte read marks end of file; the next pass returns the remainder.
      if (*n == 0) eof_ = true;
      buf_.append(chunk, *n);
    }
  }

private:
  int fd_;
  std::string path_;
  std::string buf_;
  // Offset in buf_ of the first byte not yet returned.
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace

base::Result<std::vector<std::string>> dockerfileBases(const std::string& path) {
  // Non-regular files are refused at open, so a FIFO fails instead of leaving the read loop
  // waiting.
  os::UniqueFd fd = TESS_TRY(os::openRegularFile(path));
  LineReader reader(fd.get(), path);
  BaseCollector bases;
  // Instruction text gathered across backslash-continued lines.
  std::string pending;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      // A read failure carries the images found so far as a PartialBases payload, alongside the
      // read error's text and the error itself.
      return base::fail(base::Error::withPayload(PartialBases{bases.images}, line.error().text(), line.error()));
    }
    if (!*line) break;
    std::string_view l = base::trimSpace(**line);
    if (l.starts_with("#")) continue;  // comments and parser directives, also inside a continuation
    // The backslash becomes a space, so the last word of one line and the first word of the next
    // stay separate fields.
    if (l.ends_with("\\")) {
      l.remove_suffix(1);
      pending.append(l);
      pending += ' ';
      continue;
    }
    pending.append(l);
    bases.examine(pending);
    pending.clear();
  }
  // When the last line ends with a backslash, the instruction gathered so far is still examined.
  if (!pending.empty()) bases.examine(pending);
  return bases.images;
}

base::Result<std::vector<BaseImage>> baseImages(const Context& c) {
  std::set<std::string> contextNames;
  // Names of the additional contexts: a FROM naming one is served by that context rather than by
  // an image.
  for (const auto& ac : c.additionalContexts) contextNames.insert(ac.name);

  // The Dockerfile value is relative to the context even when it starts with "/".
  std::string path = c.contextDir;
  // Example: contextDir "/src/app" and dockerfile "/docker/Dockerfile" give
  // "/src/app/docker/Dockerfile".
  if (path.empty() || path.back() != '/') path += '/';
  std::string_view df = c.dockerfile;
  while (df.starts_with("/")) df.remove_prefix(1);
  path.append(df);

  auto images = TESS_TRY(dockerfileBases(path));
  std::vector<BaseImage> out;
  std::set<std::string> taken;
  for (const auto& image : images) {
    // Skips images replaced by a context and, through the insert result, every repeat after the
    // first, so each base appears once in first-seen order.
    if (contextNames.contains(image) || !taken.insert(image).second) continue;
    out.push_back({image, image});
  }
  constexpr std::string_view scheme = "docker-image://";
  for (const auto& ac : c.additionalContexts) {
    if (ac.local || !ac.reference.starts_with(scheme) || ac.reference.size() == scheme.size()) continue;
    out.push_back({ac.name, ac.reference.substr(scheme.size())});
  }
  return out;
}

}  // namespace tess::bundle
