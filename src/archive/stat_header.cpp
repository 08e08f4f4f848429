/*
 * Builds the tar header of one file-system entry from its status. Only the mode, kind, size, link
 * target and device numbers are set, so uid, gid, mtime and owner names stay zero or empty. Each
 * supported kind maps to one tar type, and sockets and unrecognised kinds fail with a message.
 */
#include "archive/stat_header.h"

namespace tess::archive {
namespace {

// The file mode as Go's FileMode prints it ("?rwxr-xr-x" for a kind it has no letter for).
std::string modeText(uint32_t m) {
  // Only kinds outside the switch reach this, so the kind letter is always '?'.
  std::string s = "?";
  const char* rwx = "rwxrwxrwx";
  // Bits 0400 down to 0001 in turn: mode 0755 gives "?rwxr-xr-x".
  for (int i = 0; i < 9; i++) s += (m & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

}  // namespace

base::Result<TarHeader> headerFromStat(const os::FileStatus& st, std::string name, std::string linkTarget) {
  using os::FileKind;
  TarHeader h;
  h.mode = st.mode;
  switch (st.kind) {
    case FileKind::regular:
      h.type = TarType::Regular;
      // Only regular files carry a size; every other kind keeps 0.
      h.size = st.size;
      break;
    case FileKind::directory:
      h.type = TarType::Directory;
      // An empty name becomes "/", and "bin" becomes "bin/".
      if (name.empty() || name.back() != '/') name += '/';
      break;
    case FileKind::symlink:
      h.type = TarType::Symlink;
      h.linkname = std::move(linkTarget);
      break;
    case FileKind::charDevice:
    case FileKind::blockDevice:
      h.type = st.kind == FileKind::charDevice ? TarType::CharDevice : TarType::BlockDevice;
      h.devmajor = st.devMajor;
      h.devminor = st.devMinor;
      break;
    case FileKind::fifo:
      h.type = TarType::Fifo;
      break;
    case FileKind::socket:
      return base::failf("archive/tar: sockets not supported");
    default:
      return base::failf("archive/tar: unknown file mode {}", modeText(st.mode));
  }
  h.name = std::move(name);
  return h;
}

}  // namespace tess::archive
