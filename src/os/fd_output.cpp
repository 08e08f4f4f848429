/*
 * Buffers output in 64 KiB and writes it with os::writeAll, keeping the errno of the first failure
 * in error_; once set, every later write is dropped and reports failure, and flushOutput and
 * readerWentAway read it back after flushing the stream.
 */
#include "os/fd_output.h"

#include <cerrno>

#include "base/os_error.h"
#include "os/file_io.h"

namespace tess::os {

namespace {
constexpr size_t kFdOutputBufferBytes = 64 << 10;
}

FdOutputBuf::FdOutputBuf(int fd) : fd_(fd) {
  buf_.resize(kFdOutputBufferBytes);
  setp(buf_.data(), buf_.data() + buf_.size());
}

FdOutputBuf::~FdOutputBuf() { drain(); }

bool FdOutputBuf::writeAll(const char* p, size_t n) {
  if (error_) return false;
  error_ = os::writeAll(fd_, std::string_view(p, n));
  return error_ == 0;
}

bool FdOutputBuf::drain() {
  size_t pending = size_t(pptr() - pbase());
  // The put area is reset before writing, so a failed drain discards what was pending instead of
  // keeping it.
  setp(buf_.data(), buf_.data() + buf_.size());
  return writeAll(buf_.data(), pending);
}

FdOutputBuf::int_type FdOutputBuf::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  // An eof argument is a plain flush request; not_eof tells the stream it succeeded.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize FdOutputBuf::xsputn(const char* s, std::streamsize n) {
  // n fits the remaining space here, so it also fits the int that pbump takes.
  if (n <= epptr() - pptr()) {
    traits_type::copy(pptr(), s, size_t(n));
    pbump(int(n));
    return n;
  }
  // Too large for what remains: pending bytes go out first to keep order, then s is written
  // straight through; returning 0 makes the stream set its bad bit.
  if (!drain() || !writeAll(s, size_t(n))) return 0;
  return n;
}

int FdOutputBuf::sync() { return drain() ? 0 : -1; }

base::Result<void> flushOutput(std::ostream& out) {
  out.flush();
  if (auto* buf = dynamic_cast<FdOutputBuf*>(out.rdbuf()); buf && buf->error())
    return base::fail(base::Error::withPayload(base::OSError{buf->error()}, base::errnoText(buf->error())));
  if (!out) return base::fail(base::Error("write error"));
  return {};
}

bool readerWentAway(std::ostream& out) {
  out.flush();
  auto* buf = dynamic_cast<FdOutputBuf*>(out.rdbuf());
  return buf && buf->error() == EPIPE;
}

}  // namespace tess::os
