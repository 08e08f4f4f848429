// Standard output as a stream that remembers why a write failed. A token printed
// into a full disk or a closed pipe must fail the command that printed it, with the
// system's reason; an std::ostream only keeps a bad bit, and errno is long gone by
// the time anyone asks.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "base/error.h"

namespace tess::os {

// A buffered stream buffer over a file descriptor it does not own. The first
// failed write is kept; later writes are dropped.
class FdOutputBuf : public std::streambuf {
public:
  explicit FdOutputBuf(int fd);
  ~FdOutputBuf() override;
  FdOutputBuf(const FdOutputBuf&) = delete;
  FdOutputBuf& operator=(const FdOutputBuf&) = delete;

  // The errno of the first failed write, or 0.
  int error() const { return error_; }

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

private:
  bool drain();
  bool writeAll(const char* p, size_t n);

  int fd_;
  int error_ = 0;
  std::string buf_;
};

// Flushes out and says whether everything written to it reached its destination:
// the system's reason when the stream sits on an FdOutputBuf, "write error"
// otherwise.
base::Result<void> flushOutput(std::ostream& out);

// Whether out is an FdOutputBuf whose reader closed its end (`tess logs | head`):
// the normal end of a pipe, not a failure to report.
bool readerWentAway(std::ostream& out);

// The status a shell expects of a program that ended because its reader went away
// (128 + SIGPIPE), given without dying of the signal so that exit handlers run.
constexpr int kReaderGoneExitCode = 141;

}  // namespace tess::os
