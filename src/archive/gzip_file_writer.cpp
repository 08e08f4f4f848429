/*
 * Chains a file-descriptor sink behind the parallel gzip writer and hashes each uncompressed block
 * through the writer's inOrder callback, so the digest and the compressed file come from one pass.
 */
#include "archive/gzip_file_writer.h"

#include "archive/parallel_gzip.h"
#include "archive/sha256.h"
#include "os/file_io.h"

namespace tess::archive {

// Named rather than anonymous: the writer's Impl holds it.
namespace gzip_file_parts {

class FdByteSink : public ByteSink {
public:
  explicit FdByteSink(int fd) : fd_(fd) {}
  base::Result<void> write(std::string_view data) override {
    if (int e = os::writeAll(fd_, data)) return base::failf("gzip: write: {}", base::errnoText(e));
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

  // options() captures this and the callback uses sha; sink and sha are declared before gz, so
  // both are built before gz and destroyed after it.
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

// The gzip writer is finished first so every block has reached the hash before the digest is
// taken.
base::Result<std::string> GzipFileWriter::finish() {
  TESS_TRY_VOID(impl_->gz.finish());
  return impl_->sha.hexDigest();
}

}  // namespace tess::archive
