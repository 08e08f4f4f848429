#include "watch/dockerfile_root.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "archive/dockerignore.h"
#include "base/ascii_case.h"
#include "os/regular_file.h"
#include "base/trim_space.h"

namespace tess::watch {

namespace {

constexpr size_t kMaxLine = 1 << 20;
constexpr int64_t kMaxFile = 16 << 20;

std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string joinPath(const std::string& dir, const std::string& rel) {
  return archive::cleanSlashPath(dir + "/" + rel);
}

}  // namespace

std::optional<std::string> copyOfContext(const std::vector<std::string>& ws, const std::optional<std::string>& cwd) {
  std::vector<std::string> rest;
  for (const auto& w : ws) {
    if (w.starts_with("--from")) return std::nullopt;
    if (!w.starts_with("--")) rest.push_back(w);
  }
  if (rest.size() != 2) return std::nullopt;
  if (rest[0] != "." && rest[0] != "./") return std::nullopt;
  const std::string& dest = rest[1];
  if (dest.find('$') != std::string::npos) return std::nullopt;
  if (dest.starts_with("/")) return archive::cleanSlashPath(dest);
  if (!cwd) return std::nullopt;
  return joinPath(*cwd, dest);
}

std::optional<std::string> rootFromDockerfile(const std::string& path) {
  auto text = os::readRegularFile(path, kMaxFile);
  if (!text) return std::nullopt;
  std::istringstream in(std::move(*text));
  std::optional<std::string> cwd = "/";
  std::optional<std::string> found;
  std::string pending, raw;
  while (std::getline(in, raw)) {
    if (raw.size() > kMaxLine) break;  // a line this long is not a Dockerfile worth reading on
    std::string line(base::trimSpace(raw));
    if (line.empty() || line.starts_with("#")) continue;
    if (line.ends_with("\\")) {
      line.pop_back();
      pending += line + " ";
      continue;
    }
    std::string instr = pending + line;
    pending.clear();
    auto ws = words(instr);
    if (ws.empty()) continue;
    std::string kw = base::upper(ws[0]);
    std::vector<std::string> args(ws.begin() + 1, ws.end());
    if (kw == "FROM") {
      cwd = "/";
      found.reset();
    } else if (kw == "WORKDIR") {
      if (args.size() != 1 || args[0].find('$') != std::string::npos)
        cwd.reset();
      else if (args[0].starts_with("/"))
        cwd = archive::cleanSlashPath(args[0]);
      else if (cwd)
        cwd = joinPath(*cwd, args[0]);
    } else if (kw == "COPY" || kw == "ADD") {
      if (auto d = copyOfContext(args, cwd)) found = d;
    }
  }
  if (!found || found->empty() || *found == "/") return std::nullopt;
  return found;
}

}  // namespace tess::watch
