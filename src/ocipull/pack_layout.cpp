#include "ocipull/pack_layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "archive/gzip_file_writer.h"
#include "archive/tar_writer.h"
#include "base/os_error.h"
#include "os/unique_fd.h"

namespace tess::ocipull {

namespace {

base::Result<void> copyFile(archive::TarWriter& tw, const std::string& path) {
  os::UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) return base::failf("open {}: {}", path, base::errnoText(errno));
  std::vector<char> buf(256 << 10);
  for (;;) {
    auto n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::failf("read {}: {}", path, base::errnoText(errno));
    }
    if (n == 0) return {};
    TESS_TRY_VOID(tw.write(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

// Entries of dir/rel in byte order of name, each written before its children.
base::Result<void> walk(archive::TarWriter& tw, const std::string& root, const std::string& rel) {
  std::string dirPath = rel.empty() ? root : root + "/" + rel;
  DIR* d = ::opendir(dirPath.c_str());
  if (!d) return base::failf("open {}: {}", dirPath, base::errnoText(errno));
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string relPath = rel.empty() ? n : rel + "/" + n;
    std::string full = root + "/" + relPath;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return base::failf("stat {}: {}", full, base::errnoText(errno));
    archive::TarHeader h;
    // Fixed modes: the bits on disk follow the umask of whoever pulled the
    // image, and the archive's sum must not.
    h.mode = 0644;
    if (S_ISDIR(st.st_mode)) {
      h.mode = 0755;
      h.type = archive::TarType::Directory;
      h.name = relPath + "/";
    } else if (S_ISREG(st.st_mode)) {
      h.name = relPath;
      h.size = st.st_size;
    } else if (S_ISLNK(st.st_mode)) {
      h.type = archive::TarType::Symlink;
      h.mode = 0777;
      h.name = relPath;
      std::string target(4096, '\0');
      auto len = ::readlink(full.c_str(), target.data(), target.size());
      if (len < 0) return base::failf("readlink {}: {}", full, base::errnoText(errno));
      target.resize(static_cast<size_t>(len));
      h.linkname = target;
    } else {
      return base::failf("{}: not a file or directory", full);
    }
    TESS_TRY_VOID(tw.writeHeader(h));
    if (S_ISREG(st.st_mode)) TESS_TRY_VOID(copyFile(tw, full));
    if (S_ISDIR(st.st_mode)) TESS_TRY_VOID(walk(tw, root, relPath));
  }
  return {};
}

}  // namespace

base::Result<std::string> packLayout(const std::string& dir, const std::string& path) {
  os::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return base::failf("create {}: {}", path, base::errnoText(errno));
  archive::GzipFileWriter gz(out.get());
  archive::TarWriter tw(gz);
  // Every stage's failure is reported together, as each may explain the others.
  std::vector<std::string> errs;
  if (auto r = walk(tw, dir, ""); !r) errs.push_back(r.error().text());
  if (auto r = tw.close(); !r) errs.push_back(r.error().text());
  auto sum = gz.finish();
  if (!sum) errs.push_back(sum.error().text());
  if (!errs.empty()) {
    std::string text;
    for (const auto& e : errs) text += (text.empty() ? "" : "\n") + e;
    return base::fail(base::Error(text));
  }
  return *sum;
}

}  // namespace tess::ocipull
