#include "archive/gzip_file_writer.h"

#include <unistd.h>

#include <cerrno>

#include "archive/parallel_gzip.h"
#include "archive/sha256.h"
#include "base/atomic_file.h"

namespace tess::archive {

// Named rather than anonymous: the writer's Impl holds it.
namespace gzip_file_parts {

class FdByteSink : public ByteSink {
public:
  explicit FdByteSink(int fd) : fd_(fd) {}
  base::Result<void> write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::failf("gzip: write: {}", base::errnoText(errno));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

private:
  int fd_;
};

}  // namespace gzip_file_parts

struct GzipFileWriter::Impl {
  gzip_file_parts::FdByteSink sink;
  Sha256 sha;
  ParallelGzipWriter gz;

  explicit Impl(int fd) : sink(fd), gz(sink, options()) {}
  ParallelGzipWriter::Options options() {
    ParallelGzipWriter::Options o;
    o.inOrder = [this](std::string_view block) { sha.update(block); };
    return o;
  }
};

GzipFileWriter::GzipFileWriter(int fd) : impl_(std::make_unique<Impl>(fd)) {}

GzipFileWriter::~GzipFileWriter() = default;

base::Result<void> GzipFileWriter::write(std::string_view data) { return impl_->gz.write(data); }

base::Result<std::string> GzipFileWriter::finish() {
  TESS_TRY_VOID(impl_->gz.finish());
  return impl_->sha.hexDigest();
}

}  // namespace tess::archive
