/*
 * Opens and reads files only when they are regular and within a size limit, giving each refusal a
 * FileRefusal payload and each system failure an OSError one. The path's kind is checked both
 * before opening and again on the open descriptor. The read then sizes its buffer from the
 * descriptor's status and lets it grow to one byte past the limit, so a file that grows while it
 * is read is still refused.
 */
#include "os/regular_file.h"

#include "base/human_bytes.h"
#include "base/os_error.h"
#include "os/file_io.h"
#include "os/file_status.h"

namespace tess::os {

namespace {

// The phrase for the kind named in a refusal; kinds without their own case read as "not a file".
const char* kindText(FileKind kind) {
  switch (kind) {
    case FileKind::fifo: return "a FIFO";
    case FileKind::charDevice: return "a character device";
    case FileKind::blockDevice: return "a block device";
    case FileKind::directory: return "a directory";
    case FileKind::socket: return "a socket";
    default: return "not a file";
  }
}

// The payload keeps the reason alone, while the text puts "read <path>: " in front of it.
base::Error refusal(const std::string& path, std::string reason) {
  std::string text = fmt::format("read {}: {}", path, reason);
  return base::Error::withPayload(FileRefusal{std::move(reason)}, std::move(text));
}

base::Error notRegular(const std::string& path, FileKind kind) {
  return refusal(path, fmt::format("it is {}, not a regular file", kindText(kind)));
}

base::Error overLimit(const std::string& path, int64_t limit) {
  return refusal(path, fmt::format("it is over the {} limit", base::humanBytes(limit)));
}

// Gives text such as "open <path>: no such file or directory", where op names the step that
// failed.
base::Error osError(int e, const char* op, const std::string& path) {
  return base::Error::withPayload(base::OSError{e}, fmt::format("{} {}: {}", op, path, base::errnoText(e)));
}

}  // namespace

base::Result<UniqueFd> openRegularFile(const std::string& path) {
  // Looked at before it is opened, so that opening has no effect of its own on a
  // device; and again after, in case it was swapped in between.
  auto st = statPath(path);
  if (!st) return base::fail(osError(st.error(), "open", path));
  if (!st->isRegular()) return base::fail(notRegular(path, st->kind));
  auto fd = openForReading(path, true);
  if (!fd) return base::fail(osError(fd.error(), "open", path));
  st = statOpen(fd->get());
  if (!st) return base::fail(osError(st.error(), "read", path));
  if (!st->isRegular()) return base::fail(notRegular(path, st->kind));
  return std::move(*fd);
}

base::Result<std::string> readRegularFile(const std::string& path, int64_t limit) {
  UniqueFd fd = TESS_TRY(openRegularFile(path));
  return readRegularFile(fd.get(), path, limit);
}

base::Result<std::string> readRegularFile(int fd, const std::string& path, int64_t limit) {
  auto st = statOpen(fd);
  if (!st) return base::fail(osError(st.error(), "read", path));
  if (st->size > limit) return base::fail(overLimit(path, limit));
  // The file may grow while it is read: one byte past the limit says so.
  std::string data(size_t(st->size) + 1, '\0');
  size_t have = 0;
  for (;;) {
    if (have == data.size()) {
      // The buffer is full. Past the limit the file is refused; otherwise the buffer grows to
      // twice its size plus 4096, capped at limit + 1. For a 10-byte status under a 1 MiB limit,
      // it goes from 11 to 4118 bytes.
      if (int64_t(have) > limit) return base::fail(overLimit(path, limit));
      data.resize(std::min<size_t>(size_t(limit) + 1, data.size() * 2 + 4096));
    }
    auto n = readSome(fd, data.data() + have, data.size() - have);
    if (!n) return base::fail(osError(n.error(), "read", path));
    if (*n == 0) break;
    have += *n;
  }
  if (int64_t(have) > limit) return base::fail(overLimit(path, limit));
  data.resize(have);
  return data;
}

}  // namespace tess::os
