/*
 * Validates a gzip-compressed tar archive that arrives in arbitrary pieces. feed inflates each
 * piece, counts the uncompressed bytes against the limit, hashes them with SHA-256 and passes them
 * to a tar walker that parses 512-byte headers and skips or captures entry data. The walker's
 * state (partial block, bytes left in the entry, pending pax or long name) carries across feed
 * calls, so an entry may span any number of pieces. finish comes after the last feed: it checks
 * that both streams ended and returns the hex digest.
 */
#include "localplatform/archive_check.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tess::localplatform {

namespace {

constexpr size_t kBlock = 512;
// At most 1 MiB of any captured entry is kept, whether it is the wanted file, a pax header or a
// long name. The rest is skipped.
constexpr size_t kMaxKept = 1 << 20;

// Parses a numeric header field. It sets ok to false on any character after the digits other than
// space or NUL, and never sets it back to true.
uint64_t octal(const char* p, size_t n, bool& ok) {
  // Base-256 for values that do not fit in octal digits.
  if (n > 0 && (static_cast<unsigned char>(p[0]) & 0x80)) {
    // Base-256: the marker byte's low seven bits, then each following byte, big-endian.
    uint64_t v = static_cast<unsigned char>(p[0]) & 0x7f;
    for (size_t i = 1; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
  }
  uint64_t v = 0;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  // For example, "0000644\0" parses to 420.
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + static_cast<uint64_t>(p[i] - '0');
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') ok = false;
  return v;
}

// The field up to its first NUL, or all n bytes when it has none.
std::string field(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// For example, "./src/Dockerfile" and "src/Dockerfile/" both become "src/Dockerfile".
std::string cleanName(std::string name) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (name.ends_with("/")) name.pop_back();
  return name;
}

// The "path" record of a pax extended header ("%d path=%s\n" records), or empty.
std::string paxPath(std::string_view recs) {
  // Each record starts with its total length, counting the digits, the space and the line feed.
  // For example, "21 path=dir/file.txt\n" has sp 2 and len 21, and yields "dir/file.txt".
  while (!recs.empty()) {
    size_t sp = recs.find(' ');
    if (sp == std::string_view::npos) break;
    size_t len = 0;
    for (char c : recs.substr(0, sp)) {
      if (c < '0' || c > '9') return {};
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    // A length that ends at or before the space, or runs past the remaining records, ends the
    // search with no name.
    if (len <= sp || len > recs.size()) return {};
    std::string_view rec = recs.substr(sp + 1, len - sp - 2);  // without the line feed
    if (rec.starts_with("path=")) return std::string(rec.substr(5));
    recs.remove_prefix(len);
  }
  return {};
}

}  // namespace

// open is set only if inflateInit2 succeeded, so feed and the destructor touch only an initialized
// stream.
struct ArchiveCheck::Inflate {
  z_stream s{};
  bool open = false;
  bool ended = false;  // the current member ended
  ~Inflate() {
    if (open) inflateEnd(&s);
  }
};

struct ArchiveCheck::Hash {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Hash() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Hash() { EVP_MD_CTX_free(ctx); }
};

ArchiveCheck::ArchiveCheck(std::string wantFile, uint64_t limit)
    : z_(std::make_unique<Inflate>()), hash_(std::make_unique<Hash>()), wantFile_(std::move(wantFile)), limit_(limit) {
  // 16 + MAX_WBITS makes zlib expect a gzip wrapper. If initialization fails, feed refuses every
  // piece.
  if (inflateInit2(&z_->s, 16 + MAX_WBITS) == Z_OK) z_->open = true;
}

ArchiveCheck::~ArchiveCheck() = default;

base::Result<void> ArchiveCheck::feed(std::string_view gz) {
  if (!z_->open) return base::failf("gzip: cannot start the inflater");
  char out[64 * 1024];
  while (!gz.empty()) {
    if (z_->ended) {
      // Another gzip member follows the one that ended: read it as a continuation.
      if (inflateReset(&z_->s) != Z_OK) return base::failf("gzip: cannot restart the inflater");
      z_->ended = false;
    }
    z_->s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    // avail_in is a uInt, so a larger piece is consumed in 1 GiB slices by the outer loop.
    z_->s.avail_in = static_cast<uInt>(std::min<size_t>(gz.size(), 1u << 30));
    size_t given = z_->s.avail_in;
    do {
      z_->s.next_out = reinterpret_cast<Bytef*>(out);
      z_->s.avail_out = sizeof out;
      int rc = inflate(&z_->s, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
        return base::failf("gzip: {}", z_->s.msg ? z_->s.msg : "invalid compressed data");
      size_t produced = sizeof out - z_->s.avail_out;
      total_ += produced;
      // Counts uncompressed bytes across all gzip members, before they are hashed or walked.
      if (total_ > limit_) return base::failf("archive expands beyond {} bytes", limit_);
      if (produced > 0) {
        // The hash covers the whole inflated stream, including any bytes after the tar
        // end-of-archive blocks.
        EVP_DigestUpdate(hash_->ctx, out, produced);
        TESS_TRY_VOID(tarBytes(std::string_view(out, produced)));
      }
      if (rc == Z_STREAM_END) {
        z_->ended = true;
        break;
      }
      // Z_BUF_ERROR with no output means no progress was possible, so the loop waits for more
      // input.
      if (rc == Z_BUF_ERROR && produced == 0) break;
    } while (z_->s.avail_in > 0 || z_->s.avail_out == 0);
    // Drops only what inflate consumed. After a member ends, the unconsumed bytes start the next
    // member.
    gz.remove_prefix(given - z_->s.avail_in);
  }
  return {};
}

base::Result<std::string> ArchiveCheck::finish() {
  if (!z_->ended) return base::failf("gzip: unexpected end of the compressed stream");
  // Without the two zero blocks, an archive still passes if it stopped exactly at an entry
  // boundary with no partial header pending.
  if (!streamEnded_ && (dataLeft_ > 0 || !block_.empty()))
    return base::failf("tar: archive ends in the middle of an entry");
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(hash_->ctx, md, &len);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

base::Result<void> ArchiveCheck::tarBytes(std::string_view data) {
  while (!data.empty()) {
    if (streamEnded_) return {};  // trailing padding after the end-of-archive blocks
    if (dataLeft_ > 0) {
      size_t k = static_cast<size_t>(std::min<uint64_t>(dataLeft_, data.size()));
      // content is the part of these k bytes that belongs to the entry; the remainder is block
      // padding and is never captured.
      size_t content = static_cast<size_t>(std::min<uint64_t>(contentLeft_, k));
      if (capturing_ && entryContent_.size() < kMaxKept)
        entryContent_.append(data.substr(0, std::min(content, kMaxKept - entryContent_.size())));
      contentLeft_ -= content;
      dataLeft_ -= k;
      data.remove_prefix(k);
      if (dataLeft_ == 0 && capturing_) {
        capturing_ = false;
        if (entryType_ == 'x') {
          // A pax header names the next entry. An empty result leaves that entry with its own
          // header name.
          nextName_ = paxPath(entryContent_);
        } else if (entryType_ == 'L') {
          nextName_ = field(entryContent_.data(), entryContent_.size());
        } else {
          // Only the wanted file reaches here with capturing on.
          file_ = std::move(entryContent_);
        }
        entryContent_.clear();
      }
      continue;
    }
    size_t k = std::min(kBlock - block_.size(), data.size());
    block_.append(data.substr(0, k));
    data.remove_prefix(k);
    if (block_.size() < kBlock) return {};
    TESS_TRY_VOID(tarHeader(block_.data()));
    block_.clear();
  }
  return {};
}

base::Result<void> ArchiveCheck::tarHeader(const char* b) {
  // Only two zero blocks in a row end the archive, because any header resets the counter.
  if (std::all_of(b, b + kBlock, [](char c) { return c == 0; })) {
    if (++zeroBlocks_ == 2) streamEnded_ = true;
    return {};
  }
  zeroBlocks_ = 0;
  bool ok = true;
  uint64_t want = octal(b + 148, 8, ok);
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  if (!ok || sum != want) return base::failf("tar: invalid header checksum");
  uint64_t size = octal(b + 124, 12, ok);
  if (!ok) return base::failf("tar: invalid size field");
  char type = b[156];
  std::string name = field(b, 100);
  if (std::memcmp(b + 257, "ustar", 5) == 0) {
    std::string prefix = field(b + 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
  }
  // pax headers and GNU long names are always captured as metadata for the next entry, and are
  // left out of names().
  if (type == 'x' || type == 'L') {
    entryType_ = type;
    capturing_ = true;
  } else {
    // A name from a preceding pax or long-name entry overrides the header's name and is used only
    // once.
    if (!nextName_.empty()) name = std::move(nextName_);
    nextName_.clear();
    if (names_.size() < kMaxNames) names_.push_back(name);
    entryType_ = type;
    // Only a regular file whose cleaned path equals the wanted path is captured. A later match
    // overwrites an earlier one. names() keeps the name uncleaned.
    capturing_ = !wantFile_.empty() && (type == '0' || type == '\0') && cleanName(name) == cleanName(wantFile_);
  }
  entryContent_.clear();
  // Links, directories, devices and FIFOs carry no data whatever their size field says.
  bool hasData = !(type >= '1' && type <= '6');
  contentLeft_ = hasData ? size : 0;
  // Rounded up to whole blocks: size 1 gives 512, size 512 gives 512, size 0 gives 0.
  dataLeft_ = (contentLeft_ + kBlock - 1) / kBlock * kBlock;
  if (dataLeft_ == 0 && capturing_) {
    capturing_ = false;
    // An empty wanted file is still recorded as seen, with empty content.
    if (type != 'x' && type != 'L') file_ = std::string();
  }
  return {};
}

}  // namespace tess::localplatform
