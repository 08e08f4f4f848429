/*
 * Finds the absolute directory inside the container where the build context lands, judged by the
 * last stage of a Dockerfile. rootFromDockerfile joins continued lines, follows WORKDIR as the
 * current directory, and starts over at each FROM. copyOfContext recognises a COPY or ADD of the
 * whole context. copyOfContextParts recognises one made of named files or of a single folder,
 * checked against the local context through isDir. Variables, --from, patterns or parts that
 * disagree give no answer.
 */
#include "watch/dockerfile_root.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "archive/dockerignore.h"
#include "base/ascii_case.h"
#include "os/file_status.h"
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

// Counts only one source, "." or "./", and one destination, with options dropped; for example
// "COPY --chown=1 . app" with cwd /srv gives /srv/app. A --from copy never counts.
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
  // cwd is unknown after a WORKDIR holding variables, so a relative destination cannot be placed.
  if (!cwd) return std::nullopt;
  return joinPath(*cwd, dest);
}

std::optional<std::string> copyOfContextParts(const std::vector<std::string>& ws,
                                              const std::optional<std::string>& cwd,
                                              const std::function<std::optional<bool>(const std::string&)>& isDir) {
  std::vector<std::string> rest;
  for (const auto& w : ws) {
    if (w.starts_with("--from")) return std::nullopt;
    if (!w.starts_with("--")) rest.push_back(w);
  }
  if (rest.size() < 2) return std::nullopt;
  std::string dest = rest.back();
  rest.pop_back();
  if (dest.find('$') != std::string::npos) return std::nullopt;
  // A destination is a folder when it ends in "/", is ".", or receives several sources.
  const bool destIsDir = dest.ends_with("/") || dest == "." || rest.size() > 1;
  if (!dest.starts_with("/")) {
    if (!cwd) return std::nullopt;
    dest = joinPath(*cwd, dest);
  } else {
    dest = archive::cleanSlashPath(dest);
  }
  // Only plain paths inside the context say where it lands: no patterns, variables,
  // addresses or climbs out.
  for (const auto& src : rest)
    if (src.empty() || src.starts_with("/") || src.find_first_of("*?[$:") != std::string::npos ||
        archive::cleanSlashPath(src).starts_with(".."))
      return std::nullopt;

  // Files named one by one into a folder: the context's top level is that folder.
  bool allFiles = destIsDir;
  // For example, "COPY package.json app.js /srv/" with both as plain files at the context's top
  // gives /srv. A nested, missing or directory source rules this case out.
  for (const auto& src : rest) {
    auto dir = isDir(src);
    allFiles = allFiles && src.find('/') == std::string::npos && dir && !*dir;
  }
  if (allFiles) return dest;

  // One folder to its own path below a folder: that folder is the context's place.
  if (rest.size() == 1 && isDir(rest[0]).value_or(false)) {
    // For example, "COPY src /app/src" gives /app, because the context's src lands at /app/src. A
    // "." source would be the whole context, which copyOfContext handles.
    std::string rel = archive::cleanSlashPath(rest[0]);
    if (rel.empty() || rel == ".") return std::nullopt;
    if (dest.size() > rel.size() && dest.ends_with("/" + rel)) return dest.substr(0, dest.size() - rel.size() - 1);
  }
  return std::nullopt;
}

std::optional<std::string> rootFromDockerfile(const std::string& path, const std::string& contextDir) {
  std::string context = contextDir;
  if (context.empty()) {
    // The system's own separator too, for a path a user typed on Windows.
    auto slash = path.find_last_of(std::filesystem::path::preferred_separator == '/' ? "/" : "/\\");
    // With no context given it is the Dockerfile's own folder, and "." for a bare "Dockerfile".
    context = slash == std::string::npos ? "." : path.substr(0, slash);
  }
  // Gives nullopt when the path cannot be statted, which rules out the files-into-a-folder case.
  auto isDir = [&context](const std::string& rel) -> std::optional<bool> {
    auto st = os::statPath(context + "/" + rel);
    if (!st) return std::nullopt;
    return st->kind == os::FileKind::directory;
  };
  auto text = os::readRegularFile(path, kMaxFile);
  if (!text) return std::nullopt;
  std::istringstream in(std::move(*text));
  std::optional<std::string> cwd = "/";
  std::optional<std::string> found;
  // Copies of parts of the context; they count when the stage has no whole copy and
  // all of them agree.
  std::optional<std::string> parts;
  bool partsDisagree = false;
  std::string pending, raw;
  while (std::getline(in, raw)) {
    if (raw.size() > kMaxLine) break;  // a line this long is not a Dockerfile worth reading on
    std::string line(base::trimSpace(raw));
    // Blank and comment lines inside a continuation are skipped without ending it.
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
    // Each FROM starts a new stage, so only the copies in the last stage decide the result.
    if (kw == "FROM") {
      cwd = "/";
      found.reset();
      parts.reset();
      partsDisagree = false;
    } else if (kw == "WORKDIR") {
      if (args.size() != 1 || args[0].find('$') != std::string::npos)
        cwd.reset();
      else if (args[0].starts_with("/"))
        cwd = archive::cleanSlashPath(args[0]);
      else if (cwd)
        cwd = joinPath(*cwd, args[0]);
    } else if (kw == "COPY" || kw == "ADD") {
      // A later whole-context copy in the same stage replaces an earlier one.
      if (auto d = copyOfContext(args, cwd)) {
        found = d;
      } else if (auto p = copyOfContextParts(args, cwd, isDir)) {
        // Once parts disagree they stay unusable until the next FROM.
        if (parts && *parts != *p) partsDisagree = true;
        parts = p;
      }
    }
  }
  if (!found && parts && !partsDisagree) found = parts;
  // A context at "/" or at an empty path gives no answer.
  if (!found || found->empty() || *found == "/") return std::nullopt;
  return found;
}

}  // namespace tess::watch
