/*
 * Checks formatTarHeader byte by byte against the ustar field offsets. It covers a plain header, a
 * long name split into prefix and name, pax extended headers, pax record lengths and refused
 * inputs. Checksums are recomputed from each block, the way a reader checks them, instead of being
 * written out as constants.
 */
#include "archive/tar_header.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tess::archive {
namespace {

std::string field(const std::string& blk, size_t off, size_t len) { return blk.substr(off, len); }

// The ustar checksum recomputed from the block, as a reader checks it.
std::string expectedChecksum(std::string blk) {
  // The checksum field counts as eight spaces while summing.
  for (size_t i = 148; i < 156; i++) blk[i] = ' ';
  unsigned sum = 0;
  for (unsigned char c : blk) sum += c;
  char buf[8];
  snprintf(buf, sizeof buf, "%06o", sum);
  // Six octal digits, a NUL, then a space, as formatTarHeader leaves them.
  return std::string(buf, 6) + std::string("\0 ", 2);
}

TEST(TarHeader, UstarFieldsOfADirectory) {
  TarHeader h;
  h.name = "./";
  h.type = TarType::Directory;
  h.mode = 0755;
  auto r = formatTarHeader(h);
  ASSERT_TRUE(r) << r.error().text();
  const std::string& b = *r;
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(field(b, 0, 100), std::string("./") + std::string(98, '\0'));
  EXPECT_EQ(field(b, 100, 8), std::string("0000755\0", 8));
  EXPECT_EQ(field(b, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(b, 116, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(b, 124, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(field(b, 136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(field(b, 148, 8), expectedChecksum(b));
  EXPECT_EQ(b[156], '5');
  EXPECT_EQ(field(b, 157, 100), std::string(100, '\0'));
  EXPECT_EQ(field(b, 257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(field(b, 265, 64), std::string(64, '\0'));  // uname, gname
  EXPECT_EQ(field(b, 329, 16), std::string("0000000\0" "0000000\0", 16));
  // The 155-byte prefix plus the 12 unused bytes that end the 512-byte block.
  EXPECT_EQ(field(b, 345, 167), std::string(167, '\0'));
}

TEST(TarHeader, ModeBitsSizeAndDeviceNumbers) {
  // The set-user-id bit shows as the fourth digit, and the octal size comes back as the same
  // digits.
  TarHeader f{.name = "run.sh", .type = TarType::Regular, .mode = 04755, .size = 0123456};
  auto b = *formatTarHeader(f);
  EXPECT_EQ(field(b, 100, 8), std::string("0004755\0", 8));
  EXPECT_EQ(field(b, 124, 12), std::string("00000123456\0", 12));
  EXPECT_EQ(b[156], '0');

  TarHeader d{.name = "null", .type = TarType::CharDevice, .mode = 0666, .devmajor = 1, .devminor = 3};
  b = *formatTarHeader(d);
  EXPECT_EQ(field(b, 329, 16), std::string("0000001\0" "0000003\0", 16));
  EXPECT_EQ(b[156], '3');
  EXPECT_EQ(field(b, 148, 8), expectedChecksum(b));
}

TEST(TarHeader, LongNameSplitsIntoPrefixWithoutExtendedHeader) {
  // 120 + 1 + 60 = 181 bytes is over 100, so the name is split at its only slash: a 120-byte
  // prefix and a 60-byte name both fit.
  std::string dir(120, 'd'), base(60, 'f');
  TarHeader h{.name = dir + "/" + base, .type = TarType::Regular, .mode = 0644};
  auto b = *formatTarHeader(h);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(field(b, 0, 100), base + std::string(40, '\0'));
  EXPECT_EQ(field(b, 345, 155), dir + std::string(35, '\0'));

  // A name of exactly 100 bytes fills the field without a NUL and needs no prefix.
  TarHeader exact{.name = std::string(100, 'n'), .type = TarType::Regular, .mode = 0644};
  // 100 is not over the field width, so no split and no extended header.
  b = *formatTarHeader(exact);
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(field(b, 0, 100), std::string(100, 'n'));
  EXPECT_EQ(b[345], '\0');
}

struct PaxCase {
  const char* what;
  TarHeader h;
  std::string headerName;  // of the extended header
  std::string records;
  std::string mainName;    // the name field of the entry's own header
};

TEST(TarHeader, ExtendedHeaderForWhatUstarCannotHold) {
  std::string longBase(101, 'b');
  std::string longTarget(150, 't');
  // The second case has a 101-byte base name, which cannot be split, and a 116-byte header name
  // cut to 100. The record is 4 + 103 + 3 = 110 bytes plus three digits, which makes 113. In the
  // fourth case the path record first counts 9 + 1 = 10, measures 11 and is rebuilt as "11". Its
  // main name is empty because every byte of the name is non-ASCII. For 8 GiB, 2^33 is not below 1
  // << 33, so the size goes to a pax record.
  std::vector<PaxCase> cases = {
      {"non-ASCII name", {.name = "dir/caf\xc3\xa9.txt", .type = TarType::Regular, .mode = 0644},
       "dir/PaxHeaders.0/caf.txt", "22 path=dir/caf\xc3\xa9.txt\n", "dir/caf.txt"},
      {"base name too long to split", {.name = "a/" + longBase, .type = TarType::Regular, .mode = 0644},
       "a/PaxHeaders.0/" + longBase.substr(0, 85), "113 path=a/" + longBase + "\n", "a/" + longBase.substr(0, 98)},
      {"directory with non-ASCII name", {.name = "x/\xc3\xbc/", .type = TarType::Directory, .mode = 0755},
       "x//PaxHeaders.0", "14 path=x/\xc3\xbc/\n", "x//"},
      {"long link target, records sorted by key",
       {.name = "\xc3\xa9", .linkname = longTarget, .type = TarType::Symlink, .mode = 0777},
       "PaxHeaders.0", "164 linkpath=" + longTarget + "\n" + "11 path=\xc3\xa9\n", ""},
      {"size of 8 GiB", {.name = "big", .type = TarType::Regular, .mode = 0644, .size = int64_t{8} << 30},
       "PaxHeaders.0/big", "19 size=8589934592\n", "big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = formatTarHeader(c.h);
    ASSERT_TRUE(r) << r.error().text();
    const std::string& b = *r;
    // The record bytes rounded up to whole blocks.
    size_t dataBlocks = (c.records.size() + 511) / 512;
    // The extended header block, its data blocks and the entry's own header.
    ASSERT_EQ(b.size(), 512 * (2 + dataBlocks));
    std::string x = b.substr(0, 512);
    EXPECT_EQ(x[156], 'x');
    EXPECT_EQ(field(x, 0, 100), c.headerName + std::string(100 - c.headerName.size(), '\0'));
    EXPECT_EQ(field(x, 100, 8), std::string("0000000\0", 8));
    // The size field read as 11 octal digits.
    EXPECT_EQ(std::stoul(field(x, 124, 11), nullptr, 8), c.records.size());
    EXPECT_EQ(field(x, 148, 8), expectedChecksum(x));
    std::string data = b.substr(512, 512 * dataBlocks);
    EXPECT_EQ(data, c.records + std::string(512 * dataBlocks - c.records.size(), '\0'));
    std::string main = b.substr(512 * (1 + dataBlocks));
    EXPECT_EQ(field(main, 0, c.mainName.size()), c.mainName);
    EXPECT_EQ(main[345], '\0') << "no prefix in the pax form";
    EXPECT_EQ(field(main, 148, 8), expectedChecksum(main));
    if (c.h.size >= (int64_t{8} << 30)) {
      // A size that does not fit is written as zeros in the ustar field.
      EXPECT_EQ(field(main, 124, 12), std::string("00000000000\0", 12));
    }
  }
}

TEST(TarHeader, PaxRecordLengthCountsItsOwnDigits) {
  EXPECT_EQ(paxRecord("path", "abcde"), "14 path=abcde\n");
  // 4 + 91 + 3 = 98, plus two digits is 100, which needs a third digit.
  std::string v(91, 'v');
  std::string rec = paxRecord("path", v);
  EXPECT_EQ(rec, "101 path=" + v + "\n");
  EXPECT_EQ(rec.size(), 101u);
}

TEST(TarHeader, RefusesValuesNoFormHolds) {
  // 2^21 needs eight octal digits, one more than the 7 that fit before the NUL.
  EXPECT_FALSE(formatTarHeader({.name = "d", .type = TarType::CharDevice, .devmajor = 1u << 21}));
  EXPECT_FALSE(formatTarHeader({.name = "", .type = TarType::Regular}));
  // 33 bytes, one more than the uname field holds.
  EXPECT_FALSE(formatTarHeader({.name = "f", .type = TarType::Regular, .uname = std::string(33, 'u')}));
}

}  // namespace
}  // namespace tess::archive
