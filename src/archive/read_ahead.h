// Reads small files ahead of the one thread that consumes them, on helper
// threads and in the order they will be consumed, so that the system calls of
// many small files overlap instead of adding up. Large files are left to the
// consumer, which streams them; the bytes held ahead are bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tess::archive {

class ReadAhead {
public:
  struct File {
    const std::string* rel;  // relative to the root descriptor; must outlive the ReadAhead
    uint64_t size;           // expected size
  };
  struct Options {
    int threads = 4;
    uint64_t maxFileSize = 256 * 1024;   // larger files are not read ahead
    uint64_t windowBytes = 4 << 20;      // expected bytes held at most (one file may exceed it)
    size_t windowFiles = 256;
  };
  // What was read: up to one byte more than the expected size, so that a file
  // that grew shows it; or the errno of the failed call and its name.
  struct Content {
    std::string data;
    int err = 0;
    const char* op = nullptr;  // "open" or "read"
  };

  // Files are opened with O_NOFOLLOW relative to rootFd, which must stay open.
  ReadAhead(int rootFd, std::vector<File> files, Options opts);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The content of file i, waiting for it; nullptr for a file too large to be
  // read ahead. Files must be taken in increasing order, each released before
  // the next one is taken.
  const Content* take(size_t i);
  void release(size_t i);

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tess::archive
