#include "archive/stat_header.h"

#include <sys/sysmacros.h>

namespace tess::archive {
namespace {

// The file mode as Go's FileMode prints it ("?rwxr-xr-x" for a kind it has no letter for).
std::string modeText(mode_t m) {
  std::string s = "?";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; i++) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

}  // namespace

base::Result<TarHeader> headerFromStat(const struct stat& st, std::string name, std::string linkTarget) {
  TarHeader h;
  h.mode = st.st_mode & 07777;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG:
      h.type = TarType::Regular;
      h.size = st.st_size;
      break;
    case S_IFDIR:
      h.type = TarType::Directory;
      if (name.empty() || name.back() != '/') name += '/';
      break;
    case S_IFLNK:
      h.type = TarType::Symlink;
      h.linkname = std::move(linkTarget);
      break;
    case S_IFCHR:
    case S_IFBLK:
      h.type = S_ISCHR(st.st_mode) ? TarType::CharDevice : TarType::BlockDevice;
      h.devmajor = major(st.st_rdev);
      h.devminor = minor(st.st_rdev);
      break;
    case S_IFIFO:
      h.type = TarType::Fifo;
      break;
    case S_IFSOCK:
      return base::failf("archive/tar: sockets not supported");
    default:
      return base::failf("archive/tar: unknown file mode {}", modeText(st.st_mode));
  }
  h.name = std::move(name);
  return h;
}

}  // namespace tess::archive
