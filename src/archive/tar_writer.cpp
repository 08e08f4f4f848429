/*
 * Streams tar entries to a ByteSink. For the current entry it tracks how many content bytes are
 * still owed and how many zeros complete its last block. writeHeader first settles the previous
 * entry through finishEntry and then emits the header blocks. write counts content down, and close
 * settles the last entry and appends two zero blocks. Every byte goes through emit, which counts
 * it for bytesWritten.
 */
#include "archive/tar_writer.h"

namespace tess::archive {
namespace {
// One buffer serves as the padding source, which is under 512 bytes, and as the end-of-archive
// marker.
constexpr char zeros[2 * tarBlockSize] = {};
}

base::Result<void> TarWriter::emit(std::string_view data) {
  written_ += data.size();
  return sink_.write(data);
}

base::Result<void> TarWriter::finishEntry() {
  if (remaining_ > 0) return base::failf("archive/tar: missed writing {} bytes", remaining_);
  TESS_TRY_VOID(emit(std::string_view(zeros, static_cast<size_t>(padding_))));
  padding_ = 0;
  return {};
}

base::Result<void> TarWriter::writeHeader(const TarHeader& h) {
  if (closed_) return base::failf("archive/tar: write after close");
  TESS_TRY_VOID(finishEntry());
  std::string blocks = TESS_TRY(formatTarHeader(h));
  TESS_TRY_VOID(emit(blocks));
  // Only regular entries carry content; for the others remaining_ is 0, so any write fails as too
  // long.
  bool hasContent = h.type == TarType::Regular;
  remaining_ = hasContent ? h.size : 0;
  // A size of 5 gives (512 - 5) % 512 = 507 zeros; a size of 1024 gives 0.
  padding_ = hasContent ? (tarBlockSize - h.size % tarBlockSize) % tarBlockSize : 0;
  return {};
}

base::Result<void> TarWriter::write(std::string_view data) {
  bool tooLong = static_cast<int64_t>(data.size()) > remaining_;
  if (tooLong) data = data.substr(0, static_cast<size_t>(remaining_));
  if (!data.empty()) {
    remaining_ -= static_cast<int64_t>(data.size());
    TESS_TRY_VOID(emit(data));
  }
  if (tooLong) return base::failf("archive/tar: write too long");
  return {};
}

base::Result<void> TarWriter::close() {
  if (closed_) return {};
  TESS_TRY_VOID(finishEntry());
  closed_ = true;
  return emit(std::string_view(zeros, sizeof zeros));
}

}  // namespace tess::archive
