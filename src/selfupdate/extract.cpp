#include "selfupdate/extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include <fmt/format.h>

namespace tess::selfupdate {

namespace {

using ArchivePtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

base::Error archiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return base::Error(text ? text : "unreadable archive");
}

std::string_view lastElement(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view entryPath(struct archive_entry* e) {
  if (const char* p = archive_entry_pathname(e)) return p;
  if (const char* p = archive_entry_pathname_utf8(e)) return p;
  return {};
}

// The entry's data; an entry larger than the cap is refused rather than cut short,
// since a truncated executable would be installed as if it were whole.
base::Result<std::string> readEntry(struct archive* a, std::string_view name) {
  std::string data;
  char buf[64 << 10];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n < 0) return base::fail(archiveError(a));
    if (n == 0) return data;
    if (data.size() + size_t(n) > kMaxExecutableBytes)
      return base::failf("{} is larger than {} MiB", name, kMaxExecutableBytes >> 20);
    data.append(buf, size_t(n));
  }
}

// Walks the entries in order and reads the first regular file named `wanted`. A
// failure to read that file is put in `readContext`.
base::Result<std::string> findEntry(struct archive* a, std::string_view bytes, std::string_view wanted,
                                    const std::string& readContext) {
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return base::fail(base::wrap(archiveError(a), "reading the archive"));
  for (;;) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) return base::failf("no {} in the archive", wanted);
    if (r < ARCHIVE_WARN) return base::fail(base::wrap(archiveError(a), "reading the archive"));
    if (archive_entry_filetype(e) != AE_IFREG || lastElement(entryPath(e)) != wanted) continue;
    auto data = readEntry(a, wanted);
    if (!data) return base::fail(base::wrap(data.error(), readContext));
    return data;
  }
}

}  // namespace

base::Result<std::string> extractExecutable(std::string_view archive, std::string_view fileName,
                                            std::string_view wanted) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (fileName.ends_with(".zip")) {
    // The seekable reader walks the central directory, the zip's own list of entries.
    archive_read_support_format_zip_seekable(a.get());
    return findEntry(a.get(), archive, wanted, fmt::format("reading {} from the archive", wanted));
  }
  // libarchive would quietly read an uncompressed tar as well; the format is gzip.
  if (archive.size() < 2 || static_cast<unsigned char>(archive[0]) != 0x1f ||
      static_cast<unsigned char>(archive[1]) != 0x8b)
    return base::fail(base::wrap(base::Error("gzip: invalid header"), "reading the archive"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  return findEntry(a.get(), archive, wanted, "reading the archive");
}

}  // namespace tess::selfupdate
