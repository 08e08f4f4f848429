#include "watch/batch.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "archive/tar_header.h"
#include "base/atomic_file.h"

namespace tess::watch {

namespace {

// The header of one regular file, in plain USTAR: a name that would need a pax
// record fails instead, since the receiving side reads USTAR only.
base::Result<std::string> ustarHeader(const std::string& name, const struct stat& st, int64_t size) {
  archive::TarHeader h;
  h.name = name;
  h.type = archive::TarType::Regular;
  h.mode = st.st_mode & 0777;
  h.size = size;
  h.mtime = st.st_mtim.tv_sec;
  auto blocks = TESS_TRY(archive::formatTarHeader(h));
  if (blocks.size() != archive::tarBlockSize)
    return base::failf("archive/tar: cannot encode header: name {} does not fit USTAR", name);
  return blocks;
}

struct Archive {
  std::string tar;
  int files = 0;
  int64_t content = 0;

  Batch close() {
    tar.append(2 * archive::tarBlockSize, '\0');
    Batch b{std::move(tar), files, {}};
    *this = Archive{};
    return b;
  }
};

}  // namespace

Built build(const std::string& dir, std::vector<Change> changes) {
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
  Built out;
  std::vector<std::string> deletes;
  Archive cur;
  for (const auto& c : changes) {
    std::string full = dir + "/" + c.path;
    struct stat st {};
    if (c.deleted) {
      deletes.push_back(c.path);
      continue;
    }
    if (::lstat(full.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT || e == ENOTDIR)
        deletes.push_back(c.path);
      else
        out.skipped.push_back(fmt::format("skipped {}: lstat {}: {}", c.path, full, base::errnoText(e)));
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      out.skipped.push_back(fmt::format("skipped {}: not a plain file or directory", c.path));
      continue;
    }
    if (st.st_size > kMaxFileBytes) {
      out.skipped.push_back(fmt::format("skipped {}: {} MiB is over the {} MiB limit", c.path, st.st_size >> 20,
                                        kMaxFileBytes >> 20));
      continue;
    }
    if (cur.files > 0 && cur.content + st.st_size > kRotateBytes) out.batches.push_back(cur.close());
    auto data = base::readFile(full);
    if (!data) {
      out.skipped.push_back(fmt::format("skipped {}: {}", c.path, data.error()));
      continue;
    }
    auto header = ustarHeader(c.path, st, static_cast<int64_t>(data->size()));
    if (!header) {
      out.skipped.push_back(fmt::format("skipped {}: {}", c.path, header.error()));
      continue;
    }
    cur.tar += *header;
    cur.tar += *data;
    cur.tar.append((archive::tarBlockSize - data->size() % archive::tarBlockSize) % archive::tarBlockSize, '\0');
    cur.files++;
    cur.content += static_cast<int64_t>(data->size());
  }
  if (cur.files > 0) out.batches.push_back(cur.close());
  for (size_t i = 0; i < deletes.size(); i += kDeletesPerBatch) {
    Batch b;
    size_t end = std::min(deletes.size(), i + kDeletesPerBatch);
    b.deletes.assign(deletes.begin() + static_cast<long>(i), deletes.begin() + static_cast<long>(end));
    out.batches.push_back(std::move(b));
  }
  return out;
}

}  // namespace tess::watch
