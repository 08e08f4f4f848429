/*
 * Spools through one handle on a randomly named file opened delete-on-close, shared by copies
 * through File, which closes the handle when the last copy goes. Every write and read passes its
 * offset in an OVERLAPPED built by at, so the handle's own position is not used. Lengths are
 * capped at 1 GiB to fit the DWORD arguments. tempDir prefers TMPDIR over the system's temporary
 * path, and copyTo is a plain buffered loop.
 */
#include "os/spool.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "base/human_bytes.h"
#include "base/os_error.h"
#include "os/file_handle_win32.h"
#include "os/file_io.h"
#include "os/random_hex.h"
#include "os/wide_text_win32.h"

namespace tess::os {

// Deleted on close: the system removes the file when its last handle goes, which
// a killed process's handles do too, so nothing is left in the temporary folder.
struct Spool::File {
  HANDLE h = INVALID_HANDLE_VALUE;
  uint64_t size = 0;
  std::string dir;
  ~File() {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

namespace {

bool diskFull(DWORD e) { return e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL; }

// Splits a 64-bit offset into its low and high 32 bits: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1.
OVERLAPPED at(uint64_t off) {
  OVERLAPPED o{};
  o.Offset = DWORD(off);
  o.OffsetHigh = DWORD(off >> 32);
  return o;
}

}  // namespace

std::string tempDir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return t;
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring dir(buf, n);
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return utf8Text(dir);
}

Spool::Spool() = default;

base::Result<Spool> Spool::create() {
  auto f = std::make_shared<File>();
  f->dir = tempDir();
  // Under CREATE_NEW, a name clash gives ERROR_FILE_EXISTS and another random 16-digit name is
  // tried, up to 100 times; any other failure ends the loop.
  for (int attempt = 0; attempt < 100 && f->h == INVALID_HANDLE_VALUE; ++attempt) {
    std::string path = f->dir + "\\tess-spool-" + randomHex(8);
    f->h = ::CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f->h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (f->h == INVALID_HANDLE_VALUE)
    return base::failf("create a temporary file in {}: {} \u2014 set TEMP to a writable folder", f->dir,
                       base::errnoText(lastErrno()));
  Spool s;
  s.file_ = std::move(f);
  return s;
}

base::Result<void> Spool::append(std::string_view data) {
  if (!file_) return base::failf("spool: append to a spool without a file");
  while (!data.empty()) {
    OVERLAPPED o = at(file_->size);
    DWORD n = 0;
    // Each call writes at most 1 GiB; WriteFile reports in n how much was written, and the loop
    // continues from there.
    DWORD chunk = DWORD(std::min<size_t>(data.size(), 1u << 30));
    if (!::WriteFile(file_->h, data.data(), chunk, &n, &o)) {
      DWORD e = ::GetLastError();
      // SpoolFull records the bytes written before the disk filled.
      if (diskFull(e))
        return base::fail(base::Error::withPayload(SpoolFull{file_->dir, file_->size},
                                                   fmt::format("no space left in {} after {}", file_->dir,
                                                               base::humanBytes(static_cast<int64_t>(file_->size)))));
      return base::failf("write a temporary file in {}: {}", file_->dir, base::errnoText(errnoOf(e)));
    }
    file_->size += n;
    data.remove_prefix(n);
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
  DWORD want = DWORD(std::min<uint64_t>({uint64_t(n), file_->size - off, uint64_t(1) << 30}));
  OVERLAPPED o = at(off);
  DWORD got = 0;
  // ERROR_HANDLE_EOF is not reported as a read failure; if nothing was read, the next check calls
  // the file shorter than written.
  if (!::ReadFile(file_->h, buf, want, &got, &o) && ::GetLastError() != ERROR_HANDLE_EOF)
    return base::failf("read a temporary file in {}: {}", file_->dir, base::errnoText(lastErrno()));
  if (got == 0) return base::failf("read a temporary file in {}: it is shorter than written", file_->dir);
  return size_t(got);
}

base::Result<void> Spool::copyTo(int fd) const {
  std::string buf(size_t{1} << 20, '\0');
  // Reads 1 MiB at a time; readAt fails rather than return zero before the end, so the loop always
  // finishes.
  for (uint64_t off = 0; off < size();) {
    size_t k = TESS_TRY(readAt(off, buf.data(), buf.size()));
    if (int e = writeAll(fd, std::string_view(buf.data(), k))) return base::failf("write: {}", base::errnoText(e));
    off += k;
  }
  return {};
}

}  // namespace tess::os
