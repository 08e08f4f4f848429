/*
 * Opens and reads files only when they are regular, turning each refusal into an Error whose
 * payload is a FileRefusal (wrong kind, over the limit) and each failed system call into one
 * carrying OSError. The path form of readRegularFile opens through openRegularFile and hands the
 * descriptor to the descriptor form, which reads with a byte limit.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/human_bytes.h"

namespace tess::base {

namespace {

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// The payload carries the bare reason; only the message gets the "read <path>: " prefix.
Error refusal(const std::string& path, std::string reason) {
  std::string text = fmt::format("read {}: {}", path, reason);
  return Error::withPayload(FileRefusal{std::move(reason)}, std::move(text));
}

Error notRegular(const std::string& path, mode_t mode) {
  return refusal(path, fmt::format("it is {}, not a regular file", kindOf(mode)));
}

Error overLimit(const std::string& path, int64_t limit) {
  return refusal(path, fmt::format("it is over the {} limit", humanBytes(limit)));
}

Error osError(int e, const char* op, const std::string& path) {
  return Error::withPayload(OSError{e}, fmt::format("{} {}: {}", op, path, errnoText(e)));
}

}  // namespace

Result<UniqueFd> openRegularFile(const std::string& path) {
  // Looked at before it is opened, so that opening has no effect of its own on a
  // device; and again after, in case it was swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(osError(errno, "open", path));
  if (!S_ISREG(st.st_mode)) return fail(notRegular(path, st.st_mode));
  // O_NONBLOCK keeps open from waiting, for example on a FIFO swapped in after the stat; O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fail(osError(errno, "open", path));
  if (::fstat(fd.get(), &st) != 0) return fail(osError(errno, "read", path));
  if (!S_ISREG(st.st_mode)) return fail(notRegular(path, st.st_mode));
  return fd;
}

Result<std::string> readRegularFile(const std::string& path, int64_t limit) {
  UniqueFd fd = TESS_TRY(openRegularFile(path));
  return readRegularFile(fd.get(), path, limit);
}

Result<std::string> readRegularFile(int fd, const std::string& path, int64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(osError(errno, "read", path));
  // A file already larger than the limit is refused before any byte is read.
  if (st.st_size > limit) return fail(overLimit(path, limit));
  // The file may grow while it is read: one byte past the limit says so.
  std::string data(size_t(st.st_size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      // A full buffer that already holds more than limit bytes means the file grew past the limit
      // while being read.
      if (int64_t(have) > limit) return fail(overLimit(path, limit));
      // The buffer doubles plus 4096 but never beyond limit+1, so at most one byte over the limit
      // is read before the refusal.
      data.resize(std::min<size_t>(size_t(limit) + 1, data.size() * 2 + 4096));
    }
    ssize_t n = ::read(fd, data.data() + have, data.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError(errno, "read", path));
    }
    if (n == 0) break;
    have += size_t(n);
  }
  if (int64_t(have) > limit) return fail(overLimit(path, limit));
  data.resize(have);
  return data;
}

}  // namespace tess::base
