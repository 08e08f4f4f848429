/*
 * Writes a directory tree as a gzip-compressed tar. packLayout opens the target and stacks a
 * TarWriter on a GzipFileWriter. walk then recurses depth-first, writing a header for each entry
 * and streaming regular files through copyFile. The tar writer is closed before the gzip writer is
 * finished, and the checksum returned is what finish yields.
 */
#include "ocipull/pack_layout.h"

#include <algorithm>
#include <vector>

#include "archive/gzip_file_writer.h"
#include "archive/tar_writer.h"
#include "base/os_error.h"
#include "os/directory_reader.h"
#include "os/file_status.h"

namespace tess::ocipull {

namespace {

// Streams in 256 KiB chunks so a large blob never sits whole in memory; a zero-byte read ends the
// copy.
base::Result<void> copyFile(archive::TarWriter& tw, const std::string& path) {
  auto f = os::openForReading(path);
  if (!f) return base::failf("open {}: {}", path, base::errnoText(f.error()));
  std::vector<char> buf(256 << 10);
  for (;;) {
    auto n = os::readSome(f->get(), buf.data(), buf.size());
    if (!n) return base::failf("read {}: {}", path, base::errnoText(n.error()));
    if (*n == 0) return {};
    TESS_TRY_VOID(tw.write(std::string_view(buf.data(), *n)));
  }
}

// Entries of dir/rel in byte order of name, each written before its children.
base::Result<void> walk(archive::TarWriter& tw, const std::string& root, const std::string& rel) {
  std::string dirPath = rel.empty() ? root : root + "/" + rel;
  // The byte order of names promised above rests on the order listDirectory returns them in.
  auto names = os::listDirectory(dirPath);
  if (!names) return base::failf("open {}: {}", dirPath, base::errnoText(names.error()));
  for (const auto& n : *names) {
    std::string relPath = rel.empty() ? n : rel + "/" + n;
    std::string full = root + "/" + relPath;
    auto st = os::lstatPath(full);
    if (!st) return base::failf("stat {}: {}", full, base::errnoText(st.error()));
    archive::TarHeader h;
    // Fixed modes: the bits on disk follow the umask of whoever pulled the
    // image, and the archive's sum must not.
    h.mode = 0644;
    if (st->isDirectory()) {
      // Directories get a trailing slash on their name and no size.
      h.mode = 0755;
      h.type = archive::TarType::Directory;
      h.name = relPath + "/";
    } else if (st->isRegular()) {
      h.name = relPath;
      h.size = st->size;
    } else if (st->isSymlink()) {
      h.type = archive::TarType::Symlink;
      // A symlink is stored as a link entry carrying its target path as linkname, not the target's
      // contents.
      h.mode = 0777;
      h.name = relPath;
      auto target = os::readLink(full);
      if (!target) return base::failf("readlink {}: {}", full, base::errnoText(target.error()));
      h.linkname = std::move(*target);
    } else {
      // Sockets, fifos and devices abort the whole pack instead of being dropped silently.
      return base::failf("{}: not a file or directory", full);
    }
    TESS_TRY_VOID(tw.writeHeader(h));
    // Contents follow the header at once, and a directory's children follow its own header, which
    // gives the parents-before-children order.
    if (st->isRegular()) TESS_TRY_VOID(copyFile(tw, full));
    if (st->isDirectory()) TESS_TRY_VOID(walk(tw, root, relPath));
  }
  return {};
}

}  // namespace

base::Result<std::string> packLayout(const std::string& dir, const std::string& path) {
  // 0666 leaves the final permission bits to the process umask; they do not reach the archive's
  // contents or sum.
  auto out = os::createFile(path, 0666);
  if (!out) return base::failf("create {}: {}", path, base::errnoText(out.error()));
  archive::GzipFileWriter gz(out->get());
  archive::TarWriter tw(gz);
  // Every stage's failure is reported together, as each may explain the others.
  std::vector<std::string> errs;
  // The tar close and the gzip finish still run after a walk failure, so the streams are ended and
  // each stage's error is collected.
  if (auto r = walk(tw, dir, ""); !r) errs.push_back(r.error().text());
  if (auto r = tw.close(); !r) errs.push_back(r.error().text());
  auto sum = gz.finish();
  if (!sum) errs.push_back(sum.error().text());
  if (!errs.empty()) {
    std::string text;
    // Errors are joined one per line in stage order, the walk's first.
    for (const auto& e : errs) text += (text.empty() ? "" : "\n") + e;
    return base::fail(base::Error(text));
  }
  return *sum;
}

}  // namespace tess::ocipull
