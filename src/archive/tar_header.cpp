#include "archive/tar_header.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace tess::archive {
namespace {

// Field offsets and widths of the ustar header block.
struct Field {
  size_t off, len;
};
constexpr Field fName{0, 100}, fMode{100, 8}, fUid{108, 8}, fGid{116, 8}, fSize{124, 12},
    fMtime{136, 12}, fChksum{148, 8}, fType{156, 1}, fLinkname{157, 100}, fMagic{257, 6},
    fVersion{263, 2}, fUname{265, 32}, fGname{297, 32}, fDevmajor{329, 8}, fDevminor{337, 8},
    fPrefix{345, 155};

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string toASCII(std::string_view s) {
  std::string out;
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x80 && c != 0) out.push_back(c);
  return out;
}

// Whether x can be written as octal digits in a field of width n, leaving room for the NUL.
bool fitsOctal(size_t n, int64_t x) {
  if (x < 0) return false;
  return static_cast<uint64_t>(x) < (uint64_t{1} << (3 * (n - 1)));
}

// NUL-padded; a string that fills the field exactly has no NUL, and a longer one
// is truncated (callers check lengths first where that matters).
void putString(char* blk, Field f, std::string_view s) {
  if (!s.empty()) std::memcpy(blk + f.off, s.data(), std::min(s.size(), f.len));
}

// Octal, zero-padded to one less than the width, then a NUL.
void putOctal(char* blk, Field f, int64_t x) {
  if (!fitsOctal(f.len, x)) x = 0;
  for (size_t i = f.len - 1; i-- > 0;) {
    blk[f.off + i] = static_cast<char>('0' + (x & 7));
    x >>= 3;
  }
  blk[f.off + f.len - 1] = 0;
}

void setFormatAndChecksum(char* blk) {
  putString(blk, fMagic, std::string_view("ustar\0", 6));
  putString(blk, fVersion, "00");
  std::memset(blk + fChksum.off, ' ', fChksum.len);
  uint32_t sum = 0;
  for (size_t i = 0; i < tarBlockSize; i++) sum += static_cast<unsigned char>(blk[i]);
  // Six octal digits, a NUL, and the space already in place.
  for (int i = 5; i >= 0; i--) {
    blk[fChksum.off + i] = static_cast<char>('0' + (sum & 7));
    sum >>= 3;
  }
  blk[fChksum.off + 6] = 0;
}

// A name longer than the name field goes into prefix and name, split at a "/",
// when both parts fit and the name is plain ASCII.
bool splitUstarPath(std::string_view name, std::string_view& prefix, std::string_view& rest) {
  size_t length = name.size();
  if (length <= fName.len || !isASCII(name)) return false;
  if (length > fPrefix.len + 1)
    length = fPrefix.len + 1;
  else if (name[length - 1] == '/')
    length--;
  size_t i = name.substr(0, length).rfind('/');
  if (i == std::string_view::npos || i == 0) return false;
  size_t nlen = name.size() - i - 1;
  if (nlen == 0 || nlen > fName.len || i > fPrefix.len) return false;
  prefix = name.substr(0, i);
  rest = name.substr(i + 1);
  return true;
}

void putPadded(std::string& out, std::string_view data) {
  out.append(data);
  out.append((tarBlockSize - data.size() % tarBlockSize) % tarBlockSize, '\0');
}

// Header fields shared by the ustar and the pax form of the main header.
void putCommon(char* blk, const TarHeader& h, std::string_view linkname) {
  putString(blk, fLinkname, linkname);
  putOctal(blk, fMode, h.mode);
  putOctal(blk, fUid, h.uid);
  putOctal(blk, fGid, h.gid);
  putOctal(blk, fSize, h.size);
  putOctal(blk, fMtime, h.mtime);
  blk[fType.off] = static_cast<char>(h.type);
  putString(blk, fUname, h.uname);
  putString(blk, fGname, h.gname);
  putOctal(blk, fDevmajor, h.devmajor);
  putOctal(blk, fDevminor, h.devminor);
}

std::string paxHeaderName(std::string_view name) {
  // The entry's directory (a directory entry counts as its own), then
  // PaxHeaders.0, then the base name.
  size_t slash = name.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash + 1);
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string out = toASCII(std::string(dir) + "PaxHeaders.0" + (base.empty() ? "" : "/") + std::string(base));
  if (out.size() > fName.len) out.resize(fName.len);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace

std::string paxRecord(const std::string& key, const std::string& value) {
  size_t size = key.size() + value.size() + 3;  // the space, "=" and newline
  size += std::to_string(size).size();
  std::string rec = std::to_string(size) + " " + key + "=" + value + "\n";
  if (rec.size() != size) rec = std::to_string(rec.size()) + " " + key + "=" + value + "\n";
  return rec;
}

base::Result<std::string> formatTarHeader(const TarHeader& h) {
  if (h.name.empty()) return base::failf("archive/tar: empty entry name");
  if (h.size < 0) return base::failf("archive/tar: negative size");
  for (auto [v, n] : {std::pair<int64_t, size_t>{h.mode, fMode.len}, {h.uid, fUid.len}, {h.gid, fGid.len},
                      {h.mtime, fMtime.len}, {h.devmajor, fDevmajor.len}, {h.devminor, fDevminor.len}})
    if (!fitsOctal(n, v)) return base::failf("archive/tar: header field too long");
  if (h.uname.size() > fUname.len || h.gname.size() > fGname.len || !isASCII(h.uname) || !isASCII(h.gname))
    return base::failf("archive/tar: header field too long");

  std::map<std::string, std::string> pax;  // sorted by key
  std::string_view prefix, name = h.name;
  if (h.name.size() > fName.len || !isASCII(h.name)) {
    if (!splitUstarPath(h.name, prefix, name)) pax["path"] = h.name;
  }
  if (h.linkname.size() > fLinkname.len || !isASCII(h.linkname)) pax["linkpath"] = h.linkname;
  if (!fitsOctal(fSize.len, h.size)) pax["size"] = std::to_string(h.size);

  std::string out;
  char blk[tarBlockSize];
  if (pax.empty()) {
    std::memset(blk, 0, sizeof blk);
    putString(blk, fName, name);
    putString(blk, fPrefix, prefix);
    putCommon(blk, h, h.linkname);
    setFormatAndChecksum(blk);
    out.append(blk, sizeof blk);
    return out;
  }

  std::string records;
  for (const auto& [k, v] : pax) records += paxRecord(k, v);
  std::memset(blk, 0, sizeof blk);
  putString(blk, fName, paxHeaderName(h.name));
  putOctal(blk, fMode, 0);
  putOctal(blk, fUid, 0);
  putOctal(blk, fGid, 0);
  putOctal(blk, fSize, static_cast<int64_t>(records.size()));
  putOctal(blk, fMtime, 0);
  blk[fType.off] = 'x';
  setFormatAndChecksum(blk);
  out.append(blk, sizeof blk);
  putPadded(out, records);

  // The entry's own header keeps what ustar can hold: ASCII, truncated, no prefix.
  std::memset(blk, 0, sizeof blk);
  putString(blk, fName, toASCII(h.name));
  putCommon(blk, h, toASCII(h.linkname));
  setFormatAndChecksum(blk);
  out.append(blk, sizeof blk);
  return out;
}

}  // namespace tess::archive
