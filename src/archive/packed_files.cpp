/*
 * Lists the regular files of a gzipped tar spool with their size, permission bits and SHA-256,
 * inflating it in 256 KiB chunks and feeding each output chunk to a streaming tar scanner. The
 * scanner alternates between gathering a header block and skipping an entry's content and padding,
 * hashing content of regular files and collecting pax records whose path and size override the
 * next header. Concatenated gzip members are read as one stream.
 */
#include "archive/packed_files.h"

#include <zlib.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "archive/sha256.h"
#include "archive/tar_header.h"

namespace tess::archive {

namespace {

// Leading NULs and spaces are skipped and the first one after a digit ends the field; an all-blank
// field gives 0 and any other character fails.
std::optional<int64_t> octal(std::string_view f) {
  int64_t v = 0;
  bool any = false;
  for (char c : f) {
    if (c == 0 || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + (c - '0');
    any = true;
  }
  return v;
}

// The tar stream as it comes out of the decompressor, in pieces of any size.
class TarScan {
public:
  base::Result<void> feed(std::string_view data) {
    while (!data.empty()) {
      // skip_ counts the content or padding bytes still to pass; only content of a regular file is
      // hashed and only content of a pax header is kept.
      if (skip_ > 0) {
        size_t n = std::min<size_t>(skip_, data.size());
        if (hashing_) sha_.update(data.substr(0, n));
        if (inPax_) pax_.append(data.substr(0, n));
        data.remove_prefix(n);
        skip_ -= n;
        if (skip_ == 0) TESS_TRY_VOID(endOfContent());
        continue;
      }
      // A header may arrive split across feeds, so bytes collect until a full block is present.
      size_t n = std::min(tarBlockSize - header_.size(), data.size());
      header_.append(data.substr(0, n));
      data.remove_prefix(n);
      if (header_.size() == tarBlockSize) TESS_TRY_VOID(onHeader());
    }
    return {};
  }

  std::vector<PackedFile> files;

private:
  base::Result<void> onHeader() {
    std::string h = std::exchange(header_, std::string());
    // The first all-zero block ends the archive; every block after it, zeros or not, is ignored.
    if (ended_ || h.find_first_not_of('\0') == std::string::npos) {
      ended_ = true;
      return {};
    }
    auto size = octal(std::string_view(h).substr(124, 12));
    auto mode = octal(std::string_view(h).substr(100, 8));
    if (!size || !mode) return base::failf("packed context: malformed tar header");
    char type = h[156];
    std::string name(h.data(), strnlen(h.data(), 100));
    std::string prefix(h.data() + 345, strnlen(h.data() + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    if (paxPath_) name = *std::exchange(paxPath_, std::nullopt);
    if (paxSize_) size = *std::exchange(paxSize_, std::nullopt);
    if (name.starts_with("./")) name.erase(0, 2);
    bool pax = type == 'x';
    bool regular = type == '0' || type == '\0';
    int64_t content = *size;
    // Rounds content up to whole blocks: one byte of content leaves tarBlockSize - 1 padding
    // bytes, while an exact multiple leaves none thanks to the outer modulo.
    padding_ = static_cast<size_t>((tarBlockSize - static_cast<size_t>(content) % tarBlockSize) % tarBlockSize);
    skip_ = static_cast<size_t>(content);
    inPax_ = pax;
    hashing_ = regular;
    // Only types '0' and NUL count as regular files; directories, links and pax headers are not
    // listed.
    if (regular) {
      files.push_back(PackedFile{name, *size, static_cast<uint32_t>(*mode & 0777), {}});
      sha_ = Sha256();
    }
    // Empty content ends at once, so an empty file still gets its digest.
    if (skip_ == 0) return endOfContent();
    return {};
  }

  // Called at the end of content and again at the end of padding; the second time both flags are
  // clear and padding_ is 0, so it only sets skip_ to 0.
  base::Result<void> endOfContent() {
    if (hashing_) files.back().sha256 = sha_.hexDigest();
    if (inPax_) TESS_TRY_VOID(readPax(std::exchange(pax_, std::string())));
    hashing_ = inPax_ = false;
    skip_ = std::exchange(padding_, 0);
    return {};
  }

  // Each record is "<len> key=value\n" with len counting the whole record: "13 path=a/bc\n" is 13
  // bytes and gives rec "path=a/bc".
  base::Result<void> readPax(std::string_view recs) {
    while (!recs.empty()) {
      size_t space = recs.find(' ');
      size_t len = 0;
      for (size_t i = 0; i < space && space != std::string_view::npos; i++) {
        if (recs[i] < '0' || recs[i] > '9') return base::failf("packed context: malformed pax record");
        len = len * 10 + static_cast<size_t>(recs[i] - '0');
      }
      if (space == std::string_view::npos || len <= space + 1 || len > recs.size() || recs[len - 1] != '\n')
        return base::failf("packed context: malformed pax record");
      std::string_view rec = recs.substr(space + 1, len - space - 2);
      if (rec.starts_with("path=")) paxPath_ = std::string(rec.substr(5));
      if (rec.starts_with("size=")) {
        int64_t v = 0;
        for (char c : rec.substr(5)) v = v * 10 + (c - '0');
        paxSize_ = v;
      }
      recs.remove_prefix(len);
    }
    return {};
  }

  std::string header_;
  size_t skip_ = 0, padding_ = 0;
  bool hashing_ = false, inPax_ = false, ended_ = false;
  std::string pax_;
  std::optional<std::string> paxPath_;
  std::optional<int64_t> paxSize_;
  Sha256 sha_;
};

}  // namespace

// 16 + MAX_WBITS makes zlib expect a gzip wrapper, and End frees the inflate state on every return
// path.
base::Result<std::vector<PackedFile>> packedFiles(const os::Spool& tarGz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::failf("gzip: out of memory");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};
  TarScan scan;
  std::string in(256 * 1024, '\0'), out(256 * 1024, '\0');
  uint64_t off = 0;
  int rc = Z_OK;
  for (;;) {
    auto n = TESS_TRY(tarGz.readAt(off, in.data(), in.size()));
    if (n == 0) break;
    off += n;
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(n);
    do {
      // After a member ends, leftover input means another member follows; with no input left the
      // loop goes back to read more.
      if (rc == Z_STREAM_END) {
        if (zs.avail_in == 0) break;
        inflateReset(&zs);  // a member follows
      }
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      // No progress is possible with the input at hand, so the next chunk is read.
      if (rc == Z_BUF_ERROR) break;  // wants more input
      if (rc != Z_OK && rc != Z_STREAM_END)
        return base::failf("packed context: gzip: {}", zs.msg ? zs.msg : "corrupt data");
      TESS_TRY_VOID(scan.feed(std::string_view(out.data(), out.size() - zs.avail_out)));
    } while (zs.avail_in > 0 || zs.avail_out == 0);
  }
  // The last inflate call must have ended a member; otherwise the input stopped mid-stream, which
  // includes an empty spool.
  if (rc != Z_STREAM_END) return base::failf("packed context: the archive is cut short");
  return std::move(scan.files);
}

}  // namespace tess::archive
