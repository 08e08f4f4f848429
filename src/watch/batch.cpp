#include "watch/batch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>

#include "archive/sha256.h"
#include "archive/tar_header.h"
#include "os/file_io.h"
#include "os/file_status.h"

namespace tess::watch {

namespace {

// The header of one regular file: USTAR, with a pax record in front for a name
// USTAR cannot hold (a long or non-ASCII one).
base::Result<std::string> fileHeader(const std::string& name, const os::FileStatus& st, int64_t size) {
  archive::TarHeader h;
  h.name = name;
  h.type = archive::TarType::Regular;
  h.mode = st.mode & 0777;
  h.size = size;
  h.mtime = st.mtime;
  return archive::formatTarHeader(h);
}

struct Archive {
  std::string tar;
  int files = 0;
  int64_t content = 0;
  std::vector<SentFile> sent;

  Batch close() {
    tar.append(2 * archive::tarBlockSize, '\0');
    Batch b{std::move(tar), files, {}, std::move(sent)};
    *this = Archive{};
    return b;
  }
};

// The length of one path as a JSON string, counting any control character at its
// longest escape so a batch never outgrows the cap.
size_t deletePathJsonBytes(const std::string& s) {
  size_t n = 2;
  for (unsigned char c : s) n += (c == '"' || c == '\\') ? 2 : c < 0x20 ? 6 : 1;
  return n;
}

// Deletions in path order, without the paths that a deleted ancestor covers.
std::vector<std::string> withoutCovered(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::set<std::string, std::less<>> kept;
  std::vector<std::string> out;
  for (auto& p : paths) {
    bool covered = false;
    for (size_t slash = p.find('/'); slash != std::string::npos && !covered; slash = p.find('/', slash + 1))
      covered = kept.contains(std::string_view(p).substr(0, slash));
    if (covered) continue;
    kept.insert(p);
    out.push_back(std::move(p));
  }
  return out;
}

// Groups of at most kDeletesPerBatch paths whose header stays within
// kDeleteHeaderBytes (a path too long for that alone gets a group of its own).
std::vector<std::vector<std::string>> deletionGroups(std::vector<std::string> paths) {
  std::vector<std::vector<std::string>> groups;
  size_t bytes = 0;
  for (auto& p : paths) {
    size_t more = deletePathJsonBytes(p) + 1;  // with its comma (or the bracket of an empty list)
    if (groups.empty() || groups.back().size() >= kDeletesPerBatch ||
        (!groups.back().empty() && bytes + more > kDeleteHeaderBytes)) {
      groups.emplace_back();
      bytes = 1;
    }
    groups.back().push_back(std::move(p));
    bytes += more;
  }
  return groups;
}

}  // namespace

size_t deleteHeaderBytes(const std::vector<std::string>& paths) {
  size_t n = 2 + (paths.empty() ? 0 : paths.size() - 1);
  for (const auto& p : paths) n += deletePathJsonBytes(p);
  return n;
}

Built build(const std::string& dir, std::vector<Change> changes) {
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
  Built out;
  std::vector<std::string> deletes;
  std::vector<Batch> archives;
  Archive cur;
  for (const auto& c : changes) {
    std::string full = dir + "/" + c.path;
    if (c.deleted) {
      deletes.push_back(c.path);
      continue;
    }
    auto lst = os::lstatPath(full);
    if (!lst) {
      int e = lst.error();
      if (e == ENOENT || e == ENOTDIR)
        deletes.push_back(c.path);
      else
        out.skipped.push_back(fmt::format("skipped {}: lstat {}: {}", c.path, full, base::errnoText(e)));
      continue;
    }
    const os::FileStatus& st = *lst;
    if (c.replaced) deletes.push_back(c.path);
    if (st.isDirectory()) continue;
    if (!st.isRegular()) {
      out.skipped.push_back(fmt::format("skipped {}: not a plain file or directory", c.path));
      continue;
    }
    if (st.size > kMaxFileBytes) {
      out.skipped.push_back(fmt::format("skipped {}: {} MiB is over the {} MiB limit", c.path, st.size >> 20,
                                        kMaxFileBytes >> 20));
      continue;
    }
    if (cur.files > 0 && cur.content + st.size > kRotateBytes) archives.push_back(cur.close());
    auto data = os::readFile(full);
    if (!data) {
      out.skipped.push_back(fmt::format("skipped {}: {}", c.path, data.error()));
      continue;
    }
    auto header = fileHeader(c.path, st, static_cast<int64_t>(data->size()));
    if (!header) {
      out.skipped.push_back(fmt::format("skipped {}: {}", c.path, header.error()));
      continue;
    }
    cur.tar += *header;
    cur.tar += *data;
    cur.tar.append((archive::tarBlockSize - data->size() % archive::tarBlockSize) % archive::tarBlockSize, '\0');
    cur.files++;
    cur.content += static_cast<int64_t>(data->size());
    cur.sent.push_back(
        {c.path, static_cast<int64_t>(data->size()), static_cast<unsigned>(st.mode & 0777), archive::sha256Hex(*data)});
  }
  if (cur.files > 0) archives.push_back(cur.close());
  auto groups = deletionGroups(withoutCovered(std::move(deletes)));
  for (size_t i = 0; i < groups.size(); i++) {
    if (i + 1 == groups.size() && !archives.empty())
      archives.front().deletes = std::move(groups[i]);
    else
      out.batches.push_back(Batch{.deletes = std::move(groups[i])});
  }
  for (auto& a : archives) out.batches.push_back(std::move(a));
  return out;
}

}  // namespace tess::watch
