// Bytes too large to hold in memory (a packed build context, say) spooled to an
// unlinked temporary file in TMPDIR. The file has no name from the start, so
// nothing is left behind on any way out, a kill included: the kernel frees the
// space when the last descriptor closes. Copies share the one file; it is
// written once, by appending, and read at any offset afterwards, from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tess::os {

// The payload of a write that found the disk of the spool full.
struct SpoolFull {
  std::string dir;       // the temporary directory in effect
  uint64_t written = 0;  // bytes that fitted
};

// TMPDIR when set, else /tmp.
std::string tempDir();

class Spool {
public:
  // Holds nothing and has no file.
  Spool();

  // An empty spool in tempDir(). Failures name TMPDIR and say what to do.
  static base::Result<Spool> create();
  // A spool holding data (small contents, tests).
  static base::Result<Spool> ofBytes(std::string_view data);

  // Appends at the end. A full disk fails with a SpoolFull payload.
  base::Result<void> append(std::string_view data);

  uint64_t size() const;
  const std::string& dir() const;

  // Up to n bytes from offset off; 0 at the end. Before the end it reads at least
  // one byte, or fails: a file shorter than written is an error, not an end.
  base::Result<size_t> readAt(uint64_t off, char* buf, size_t n) const;
  // The whole content, for small spools.
  base::Result<std::string> readAll() const;
  // Copies the whole content to the end of the open file fd, in the kernel where
  // it can.
  base::Result<void> copyTo(int fd) const;

private:
  struct File;
  std::shared_ptr<File> file_;
};

}  // namespace tess::os
