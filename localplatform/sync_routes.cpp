// Live sync: a list of deleted paths and then a tar of changed files applied at
// the sync's root inside the overlay of a deployment's service, which stands for
// the container's file system (exec's ls and cat read it). Only regular files
// are written, and no entry or deleted path may leave the root.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>

#include "base/text_format.h"
#include "localplatform/applications.h"
#include "localplatform/deployment_services.h"
#include "localplatform/revisions.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

namespace fs = std::filesystem;

// A relative path made normal; none when a ".." remains or nothing does, since
// such a path names the place it starts from or one above it.
std::optional<fs::path> safeRelative(const fs::path& rel) {
  fs::path normal = rel.lexically_normal();
  for (const auto& part : normal)
    if (part == "..") return std::nullopt;
  if (normal.empty() || normal == ".") return std::nullopt;
  return normal;
}

// The overlay path a relative entry name stands for; none for absolute names,
// ".." components, or anything that resolves (through links) outside it.
std::optional<fs::path> inOverlay(const fs::path& overlay, const std::string& name) {
  if (name.empty() || name.starts_with("/")) return std::nullopt;
  auto safe = safeRelative(name);
  if (!safe) return std::nullopt;
  const fs::path& rel = *safe;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(overlay, ec);
  if (ec) return std::nullopt;
  fs::path full = fs::weakly_canonical(overlay / rel, ec);
  if (ec) return std::nullopt;
  fs::path inside = full.lexically_relative(base);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") return std::nullopt;
  return base / rel;
}

std::string field(const char* blk, size_t off, size_t len) {
  size_t n = strnlen(blk + off, len);
  return std::string(blk + off, n);
}

std::optional<int64_t> octal(const char* blk, size_t off, size_t len) {
  int64_t v = 0;
  bool any = false;
  for (size_t i = off; i < off + len; i++) {
    char c = blk[i];
    if (c == 0 || c == ' ') {
      if (any) break;
      continue;
    }
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + (c - '0');
    any = true;
  }
  return v;
}

struct Applied {
  std::vector<std::string> written;
  int64_t files = 0;
  int64_t skipped = 0;
};

// The "path" of a pax extended header's records, empty when it has none; none
// when the records are malformed.
std::optional<std::string> paxPath(std::string_view records) {
  std::string path;
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    size_t len = 0;
    for (char c : records.substr(0, space)) {
      if (c < '0' || c > '9') return std::nullopt;
      len = len * 10 + static_cast<size_t>(c - '0');
    }
    if (len <= space + 1 || len > records.size() || records[len - 1] != '\n') return std::nullopt;
    std::string_view rec = records.substr(space + 1, len - space - 2);
    if (rec.starts_with("path=")) path = std::string(rec.substr(5));
    records.remove_prefix(len);
  }
  return path;
}

// Writes each regular-file entry; every other kind, and every unsafe name, is
// skipped. A pax extended header gives the name of the entry after it. A
// malformed archive is an error.
std::expected<Applied, std::string> applyTar(const fs::path& overlay, const std::string& tar) {
  Applied a;
  std::string nextName;  // from a pax header
  size_t off = 0;
  while (off + 512 <= tar.size()) {
    const char* blk = tar.data() + off;
    if (std::all_of(blk, blk + 512, [](char c) { return c == 0; })) break;
    auto size = octal(blk, 124, 12);
    auto mode = octal(blk, 100, 8);
    auto sum = octal(blk, 148, 8);
    if (!size || !mode || !sum) return std::unexpected("malformed tar header");
    int64_t check = 0;
    for (size_t i = 0; i < 512; i++) check += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(blk[i]);
    if (check != *sum) return std::unexpected("tar header checksum mismatch");
    std::string name = field(blk, 0, 100);
    std::string prefix = field(blk, 345, 155);
    if (!prefix.empty()) name = prefix + "/" + name;
    char type = blk[156];
    size_t dataOff = off + 512;
    size_t padded = static_cast<size_t>((*size + 511) / 512 * 512);
    if (dataOff + static_cast<size_t>(*size) > tar.size()) return std::unexpected("tar entry cut short");
    off = dataOff + padded;
    if (type == 'x') {
      auto p = paxPath(std::string_view(tar).substr(dataOff, static_cast<size_t>(*size)));
      if (!p) return std::unexpected("malformed pax header");
      nextName = *p;
      continue;
    }
    if (type == 'g') continue;
    if (!nextName.empty()) name = std::exchange(nextName, std::string());
    auto dest = (type == '0' || type == 0) ? inOverlay(overlay, name) : std::nullopt;
    if (!dest) {
      a.skipped++;
      continue;
    }
    std::error_code ec;
    fs::create_directories(dest->parent_path(), ec);
    fs::path tmp = dest->string() + ".tess-sync-tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(tar.data() + dataOff, static_cast<std::streamsize>(*size));
      if (!f) ec = std::make_error_code(std::errc::io_error);
    }
    if (!ec) fs::permissions(tmp, static_cast<fs::perms>(*mode & 0777), ec);
    if (!ec) fs::rename(tmp, *dest, ec);
    if (ec) {
      fs::remove(tmp, ec);
      a.skipped++;
      continue;
    }
    a.files++;
    a.written.push_back(name);
  }
  return a;
}

void sync(State& s, Request& req, Reply& rep) {
  const std::string& appSlug = req.params.at("app");
  const std::string& deployment = req.params.at("deployment");
  const std::string& service = req.params.at("service");
  std::string org = req.queryValue("org").value_or("");
  std::string root = req.queryValue("root").value_or("");
  // The root is a directory of the container, which the overlay stands for.
  auto safeRoot = root.starts_with("/") ? safeRelative(fs::path(root).relative_path()) : std::nullopt;
  if (!safeRoot) return sendError(rep, 400, "root must be an absolute container directory other than /");
  const fs::path& rootInOverlay = *safeRoot;

  Json deletes;
  try {
    deletes = Json::parse(req.header("X-Tess-Delete").value_or("[]"));
  } catch (const std::exception&) {
    return sendError(rep, 400, "X-Tess-Delete must be a JSON array of paths");
  }
  if (!deletes.is_array()) return sendError(rep, 400, "X-Tess-Delete must be a JSON array of paths");
  for (const auto& d : deletes)
    if (!d.is_string()) return sendError(rep, 400, "X-Tess-Delete must be a JSON array of paths");

  auto target = runningService(s, req, org, "sync needs");
  if (!target) return sendJSON(rep, target.error().status, target.error().body);
  const std::string& appOrg = target->org;

  fs::path overlay = overlayDir(s, appOrg, appSlug, deployment, service) / rootInOverlay;
  std::error_code ec;
  fs::create_directories(overlay, ec);
  if (ec || !fs::is_directory(overlay, ec))
    return sendError(rep, 409, fmt::format("root {} is not a directory in the container", base::quote(root)));
  // Deletions first: a batch may replace a directory by a file or the reverse.
  int64_t deleted = 0, refused = 0;
  for (const auto& d : deletes) {
    auto p = inOverlay(overlay, d.get<std::string>());
    if (!p) {
      refused++;
      continue;
    }
    if (fs::remove_all(*p, ec) > 0) deleted++;
  }
  auto applied = applyTar(overlay, req.body);
  if (!applied) return sendError(rep, 400, applied.error());
  applied->skipped += refused;
  // Memory holds the change; a save that failed is made by the next write.
  (void)s.write([&](Json& doc) {
    rememberSyncRoot(doc, appOrg, appSlug, deployment, service, rootInOverlay);
    if (!doc["syncs"].is_array()) doc["syncs"] = Json::array();
    doc["syncs"].push_back(Json{{"target", req.target}, {"files", applied->files}, {"deleted", deleted},
                                {"written", applied->written}, {"deletes", deletes}, {"bytes", req.body.size()}, {"atMs", wallMs()}});
    while (doc["syncs"].size() > 200) doc["syncs"].erase(0);
  });
  sendJSON(rep, 200,
           nlohmann::ordered_json{{"deployment", deployment}, {"service", service}, {"files", applied->files},
                                  {"deleted", deleted}, {"containers", 1}, {"skipped", applied->skipped}});
}

}  // namespace

void registerSyncRoutes(Router& r, State& s) {
  r.add("POST", "/cli/applications/{app}/deployments/{deployment}/services/{service}/sync",
        [&s](Request& req, Reply& rep) { sync(s, req, rep); });
  r.add(
      "GET", "/_admin/syncs",
      [&s](Request&, Reply& rep) {
        Json out = s.read([](const Json& doc) { return doc.value("syncs", Json::array()); });
        sendJSON(rep, 200, Json{{"syncs", out}});
      },
      Access::Admin);
}

}  // namespace tess::localplatform
