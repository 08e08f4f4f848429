/*
 * Writes a multipart/form-data body into a Writer one part at a time. createPart emits the
 * delimiter and the two headers. The helpers then stream the content from memory, from a file, or
 * from a spool, and close ends the body. Only the first delimiter lacks a leading CRLF: each later
 * one begins with the CRLF that ends the previous part's content, so content is written exactly as
 * given.
 */
#include "upload/multipart_form.h"


#include <cerrno>

#include "os/atomic_file.h"
#include "os/random_hex.h"
#include "base/os_error.h"
#include "os/random_hex.h"
#include "base/text_format.h"
#include "os/file_io.h"

namespace tess::upload {

base::Result<void> FormWriter::createPart(std::string_view name, std::string_view filename,
                                          std::string_view contentType) {
  std::string head = first_ ? "--" : "\r\n--";
  first_ = false;
  head += boundary_;
  head += "\r\n";
  // Headers in sorted order, as peers that compare bodies byte for byte expect.
  head += fmt::format("Content-Disposition: form-data; name={}; filename={}\r\n", base::quote(name),
                      base::quote(filename));
  head += fmt::format("Content-Type: {}\r\n\r\n", contentType);
  return out_.write(head);
}

// The closing delimiter is the boundary followed by "--". It also carries the CRLF that ends the
// last part's content.
base::Result<void> FormWriter::close() { return out_.write(fmt::format("\r\n--{}--\r\n", boundary_)); }

base::Result<void> writeField(FormWriter& form, std::string_view name, std::string_view filename,
                              std::string_view contentType, std::string_view content) {
  TESS_TRY_VOID(form.createPart(name, filename, contentType));
  return form.out().write(content);
}

base::Result<void> writeFilePart(FormWriter& form, std::string_view name, std::string_view filename,
                                 std::string_view contentType, const std::string& path) {
  TESS_TRY_VOID(form.createPart(name, filename, contentType));
  auto fd = os::openForReading(path);
  if (!fd) return base::failf("open {}: {}", path, base::errnoText(fd.error()));
  // A buffer of kChunk bytes means each read becomes at most one progress report when the output
  // is a reporting Counter.
  std::string buf(Counter::kChunk, '\0');
  for (;;) {
    auto k = os::readSome(fd->get(), buf.data(), buf.size());
    if (!k) return base::failf("read {}: {}", path, base::errnoText(k.error()));
    // A read of zero bytes is end of file. Bytes already written stay in the body.
    if (*k == 0) return {};
    TESS_TRY_VOID(form.out().write(std::string_view(buf.data(), *k)));
  }
}

base::Result<void> writeSpoolPart(FormWriter& form, std::string_view name, std::string_view filename,
                                  std::string_view contentType, const os::Spool& spool) {
  TESS_TRY_VOID(form.createPart(name, filename, contentType));
  // When the output only counts, as a non-reporting Counter over discard() does, the spool's size
  // stands for its bytes and nothing is read.
  if (form.out().skip(spool.size())) return {};
  // Read at offsets, so the counting pass and the sending pass never share a position.
  std::string buf(Counter::kChunk, '\0');
  // readAt may return fewer bytes than asked. off advances by what was actually read, up to
  // spool.size().
  for (uint64_t off = 0; off < spool.size();) {
    size_t k = TESS_TRY(spool.readAt(off, buf.data(), buf.size()));
    TESS_TRY_VOID(form.out().write(std::string_view(buf.data(), k)));
    off += k;
  }
  return {};
}

// The 60 hex digits fit within the 70-character boundary limit of RFC 2046.
std::string randomBoundary() { return os::randomHex(30); }

}  // namespace tess::upload
