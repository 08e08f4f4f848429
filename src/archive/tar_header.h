// Tar headers in the ustar layout of POSIX.1-1988, with a pax extended header
// in front of the entry for the values ustar cannot hold (long or non-ASCII
// names and link targets, sizes of 8 GiB or more). The bytes depend only on the
// fields given, so equal headers always give equal blocks.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tess::archive {

inline constexpr size_t tarBlockSize = 512;

enum class TarType : char {
  Regular = '0',
  Symlink = '2',
  CharDevice = '3',
  BlockDevice = '4',
  Directory = '5',
  Fifo = '6',
};

struct TarHeader {
  std::string name;      // slash-separated; directories end in "/"
  std::string linkname;  // symbolic links only
  TarType type = TarType::Regular;
  uint32_t mode = 0;     // permission bits with set-user-id, set-group-id and sticky
  int64_t size = 0;      // regular files only
  int64_t mtime = 0;     // seconds since the Unix epoch
  uint32_t uid = 0, gid = 0;
  std::string uname, gname;
  uint32_t devmajor = 0, devminor = 0;
};

// The header blocks of one entry: the pax extended header with its records when
// one is needed, then the ustar header. Fails for values neither form can hold.
base::Result<std::string> formatTarHeader(const TarHeader& h);

// One pax record: "<length> <key>=<value>\n", the length counting itself.
std::string paxRecord(const std::string& key, const std::string& value);

}  // namespace tess::archive
