/*
 * Spools through one descriptor on an unnamed temporary file, shared by copies through File, which
 * closes the descriptor when the last copy goes. Writes use pwrite and reads use pread at explicit
 * offsets, so reads from several threads do not disturb each other. The recorded size marks the
 * end for appends and the limit for reads. copyTo tries copy_file_range first and finishes with
 * buffered reads and writes.
 */
#include "os/spool.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "os/file_io.h"
#include "base/human_bytes.h"

namespace tess::os {

struct Spool::File {
  int fd = -1;
  uint64_t size = 0;
  std::string dir;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

// Exhausting a quota or hitting the file-size limit counts as a full disk too.
bool diskFullErrno(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

base::Error spoolCreateError(const std::string& dir, int err) {
  return base::errorf("create a temporary file in TMPDIR ({}): {} \u2014 set TMPDIR to a writable directory", dir,
                base::errnoText(err));
}

}  // namespace

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

Spool::Spool() = default;

base::Result<Spool> Spool::create() {
  auto f = std::make_shared<File>();
  f->dir = tempDir();
  f->fd = ::open(f->dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without O_TMPFILE support reports one of these errors. Any other error, such as
  // ENOENT for a missing directory, fails at once.
  if (f->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = f->dir + "/tess-spool-XXXXXX";
    f->fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (f->fd >= 0) ::unlink(path.c_str());
  }
  // errno here is that of the last call that failed, either open or mkostemp.
  if (f->fd < 0) return base::fail(spoolCreateError(f->dir, errno));
  Spool s;
  s.file_ = std::move(f);
  return s;
}

base::Result<void> Spool::append(std::string_view data) {
  if (!file_) return base::failf("spool: append to a spool without a file");
  while (!data.empty()) {
    // Partial writes loop, and each one is written at the recorded end.
    ssize_t n = ::pwrite(file_->fd, data.data(), data.size(), static_cast<off_t>(file_->size));
    if (n < 0) {
      int e = errno;
      if (e == EINTR) continue;
      // SpoolFull records how many bytes the file holds so far.
      if (diskFullErrno(e))
        return base::fail(base::Error::withPayload(SpoolFull{file_->dir, file_->size},
                                       fmt::format("no space left in TMPDIR ({}) after {}", file_->dir,
                                                   base::humanBytes(static_cast<int64_t>(file_->size)))));
      return base::failf("write a temporary file in TMPDIR ({}): {}", file_->dir, base::errnoText(e));
    }
    file_->size += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

uint64_t Spool::size() const { return file_ ? file_->size : 0; }

const std::string& Spool::dir() const {
  static const std::string none;
  return file_ ? file_->dir : none;
}

base::Result<size_t> Spool::readAt(uint64_t off, char* buf, size_t n) const {
  if (!file_ || off >= file_->size || n == 0) return size_t{0};
  // The request is clamped to what remains: at offset size - 3, a request for 8 bytes reads 3.
  n = static_cast<size_t>(std::min<uint64_t>(n, file_->size - off));
  for (;;) {
    ssize_t k = ::pread(file_->fd, buf, n, static_cast<off_t>(off));
    // Zero bytes before the recorded end means the file lost data; it is not treated as an end.
    if (k == 0) return base::failf("read a temporary file in TMPDIR ({}): it is shorter than written", file_->dir);
    if (k > 0) return static_cast<size_t>(k);
    if (errno != EINTR) return base::failf("read a temporary file in TMPDIR ({}): {}", file_->dir, base::errnoText(errno));
  }
}

base::Result<void> Spool::copyTo(int fd) const {
  loff_t off = 0;
  auto end = static_cast<loff_t>(size());
  while (off < end) {
    // copy_file_range advances off itself and writes at fd's own position.
    ssize_t k = ::copy_file_range(file_->fd, &off, fd, nullptr, static_cast<size_t>(end - off), 0);
    if (k > 0) continue;
    if (k < 0 && errno == EINTR) continue;
    // If nothing was copied, or the kernel cannot copy between these files, the buffered loop
    // continues from off, so no bytes already copied are sent again.
    if (k == 0 || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) break;
    return base::failf("copy a temporary file in TMPDIR ({}): {}", file_->dir, base::errnoText(errno));
  }
  std::string buf(size_t{1} << 20, '\0');
  while (off < end) {
    size_t k = TESS_TRY(readAt(static_cast<uint64_t>(off), buf.data(), buf.size()));
    if (int e = writeAll(fd, std::string_view(buf.data(), k))) return base::failf("write: {}", base::errnoText(e));
    off += static_cast<loff_t>(k);
  }
  return {};
}

}  // namespace tess::os
