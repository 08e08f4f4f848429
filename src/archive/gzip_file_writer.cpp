#include "archive/gzip_file_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"

namespace tess::archive {

struct GzipFileWriter::Impl {
  int fd;
  z_stream zs{};
  bool ready = false;
  char out[64 << 10];

  base::Result<void> pump(int flush) {
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out);
      zs.avail_out = sizeof out;
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return base::failf("gzip: deflate failed");
      size_t have = sizeof out - zs.avail_out;
      for (size_t off = 0; off < have;) {
        auto n = ::write(fd, out + off, have - off);
        if (n < 0) {
          if (errno == EINTR) continue;
          return base::failf("gzip: write: {}", base::errnoText(errno));
        }
        off += static_cast<size_t>(n);
      }
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  }
};

GzipFileWriter::GzipFileWriter(int fd) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  // 15 + 16: a gzip wrapper with zlib's minimal header (no name, time 0).
  impl_->ready = deflateInit2(&impl_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipFileWriter::~GzipFileWriter() {
  if (impl_->ready) deflateEnd(&impl_->zs);
}

base::Result<void> GzipFileWriter::write(std::string_view data) {
  if (!impl_->ready) return base::failf("gzip: writer not ready");
  while (!data.empty()) {
    auto chunk = std::min<size_t>(data.size(), 1u << 30);
    impl_->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    impl_->zs.avail_in = static_cast<uInt>(chunk);
    TESS_TRY_VOID(impl_->pump(Z_NO_FLUSH));
    data.remove_prefix(chunk);
  }
  return {};
}

base::Result<void> GzipFileWriter::finish() {
  if (!impl_->ready) return base::failf("gzip: writer not ready");
  impl_->zs.avail_in = 0;
  TESS_TRY_VOID(impl_->pump(Z_FINISH));
  deflateEnd(&impl_->zs);
  impl_->ready = false;
  return {};
}

}  // namespace tess::archive
