#include "config/project.h"

#include <cstdint>
#include <filesystem>
#include <map>

#include <yaml-cpp/yaml.h>

#include "base/os_error.h"
#include "base/text_format.h"
#include "os/unique_fd.h"
#include "os/file_owner.h"
#include "os/user_account.h"
#include "os/file_status.h"
#include "os/regular_file.h"
#include "os/path_text.h"

namespace tess::config {

namespace fs = std::filesystem;
using base::Error;
using base::fail;
using base::failf;
using base::Result;

namespace {

const char* const kNames[] = {".tess.yml", ".tess.yaml"};

// A project file holds a dozen settings; a larger one is not one.
constexpr int64_t kProjectFileLimit = 1 << 20;

int lineOf(const YAML::Node& n) { return n.Mark().line + 1; }

Result<std::vector<std::string>> stringList(const YAML::Node& n) {
  if (n.IsNull()) return std::vector<std::string>{};
  if (n.IsScalar()) return std::vector<std::string>{n.Scalar()};
  if (n.IsSequence()) {
    std::vector<std::string> out;
    for (const auto& item : n) {
      if (!item.IsScalar()) return failf("line {}: expected a string or a list of strings", lineOf(item));
      out.push_back(item.Scalar());
    }
    return out;
  }
  return failf("line {}: expected a string or a list of strings", lineOf(n));
}

Result<std::string> stringValue(const YAML::Node& n, const std::string& key) {
  if (n.IsNull()) return std::string();
  if (!n.IsScalar()) return failf("line {}: {} must be a string", lineOf(n), key);
  return n.Scalar();
}

Result<bool> boolValue(const YAML::Node& n, const std::string& key) {
  if (n.IsNull()) return false;
  bool v = false;
  if (!n.IsScalar() || !YAML::convert<bool>::decode(n, v))
    return failf("line {}: {} must be true or false, not {}", lineOf(n), key,
                 base::quote(n.IsScalar() ? n.Scalar() : std::string("a ") + (n.IsMap() ? "mapping" : "list")));
  return v;
}

// YAML readers disagree on a key given twice (the last wins, the first wins, or an
// error); a project file means one thing only, so a repeated key is refused.
class SeenKeys {
public:
  Result<void> add(const YAML::Node& key) {
    auto [it, inserted] = lines_.emplace(key.Scalar(), lineOf(key));
    if (inserted) return {};
    return failf("line {}: {} is given twice (first on line {}) \u2014 keep one", lineOf(key),
                 base::quote(key.Scalar()), it->second);
  }

private:
  std::map<std::string, int> lines_;
};

Result<ProtectionConfig> protectionValue(const YAML::Node& n) {
  ProtectionConfig p;
  if (n.IsNull()) return p;
  if (!n.IsMap()) return failf("line {}: protection must be a mapping with mode, username and password", lineOf(n));
  SeenKeys seen;
  for (const auto& kv : n) {
    TESS_TRY_VOID(seen.add(kv.first));
    std::string key = kv.first.Scalar();
    if (key == "mode") p.mode = TESS_TRY(stringValue(kv.second, key));
    else if (key == "username") p.username = TESS_TRY(stringValue(kv.second, key));
    else if (key == "password") p.password = TESS_TRY(stringValue(kv.second, key));
    else
      return failf("line {}: unknown key {} under protection (known: mode, username, password)",
                   lineOf(kv.first), base::quote(key));
  }
  return p;
}

Result<Project> decode(const YAML::Node& doc) {
  Project p;
  if (!doc || doc.IsNull()) return p;
  if (!doc.IsMap()) return failf("line {}: expected a mapping of settings", lineOf(doc));
  SeenKeys seen;
  for (const auto& kv : doc) {
    TESS_TRY_VOID(seen.add(kv.first));
    std::string key = kv.first.Scalar();
    const YAML::Node& v = kv.second;
    if (key == "app") p.app = TESS_TRY(stringValue(v, key));
    else if (key == "deployment") p.deployment = TESS_TRY(stringValue(v, key));
    else if (key == "org") p.org = TESS_TRY(stringValue(v, key));
    else if (key == "endpoint") p.endpoint = TESS_TRY(stringValue(v, key));
    else if (key == "token") p.token = TESS_TRY(stringValue(v, key));
    else if (key == "files") p.files = TESS_TRY(stringList(v));
    else if (key == "file") p.file = TESS_TRY(stringList(v));
    else if (key == "dry-run") p.dryRun = TESS_TRY(boolValue(v, key));
    else if (key == "no-browser") p.noBrowser = TESS_TRY(boolValue(v, key));
    else if (key == "on-interrupt") p.onInterrupt = TESS_TRY(stringValue(v, key));
    else if (key == "protection") p.protection = TESS_TRY(protectionValue(v));
    else
      return failf("line {}: unknown key {} (known keys: app, deployment, org, endpoint, token, files, file, "
                   "dry-run, no-browser, on-interrupt, protection)",
                   lineOf(kv.first), base::quote(key));
  }
  return p;
}

// Whether `path` names something that is not a directory; any failure counts as absent.
bool fileEntry(const std::string& path) {
  auto st = os::statPath(path);
  return st && !st->isDirectory();
}

// A project file can name the endpoint that receives the user's token and the files
// that are uploaded, so one that another user could have written is not read. Root
// owns system-wide files and is trusted for them.
Result<void> checkProjectOwner(const std::string& path, int fd) {
  auto owner = os::ownerOfOpen(fd);
  if (!owner) return failf("read {}: {}", path, base::errnoText(owner.error()));
  if (owner->mine || owner->system) return {};
  return failf(
      "refusing {}: the file belongs to {}, not to you \u2014 a project file decides where your token and files "
      "are sent; check it, then take it over (chown) or remove it",
      path, owner->name);
}

// Identity of a directory, to tell the home directory however it is spelt.
struct DirId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool operator==(const DirId&) const = default;
};

std::optional<DirId> dirId(const fs::path& dir) {
  auto st = os::statPath(dir.string());
  if (!st) return std::nullopt;
  return DirId{st->device, st->inode};
}

bool holdsGitEntry(const fs::path& dir) {
  return os::lstatPath((dir / ".git").string()).has_value();
}

}  // namespace

Result<Project> parseProjectFile(const std::string& path) {
  auto fd = os::openRegularFile(path);
  if (!fd) {
    if (auto st = os::statPath(path); st && st->isDirectory())
      return failf("read {}: is a directory \u2014 name the project file itself, such as {}", path,
                   (os::pathOf(path) / kNames[0]).lexically_normal().string());
    if (auto* os = fd.error().find<base::OSError>()) return failf("read {}: {}", path, base::errnoText(os->code));
    return fail(fd.error());
  }
  TESS_TRY_VOID(checkProjectOwner(path, fd->get()));
  auto text = os::readRegularFile(fd->get(), path, kProjectFileLimit);
  if (!text) return fail(text.error());

  Project p;
  try {
    // The first document only: reading all of them loops without end on some
    // malformed input (a file of ",x" never finished).
    auto decoded = decode(YAML::Load(*text));
    if (!decoded) return fail(base::wrapf(decoded.error(), "parse {}", path));
    p = std::move(*decoded);
  } catch (const YAML::Exception& e) {
    return failf("parse {}: line {}: {}", path, e.mark.line + 1, e.msg);
  }
  if (!p.files.empty() && !p.file.empty()) return failf("parse {}: set either `files` or `file`, not both", path);
  std::error_code ec;
  fs::path abs = fs::absolute(os::pathOf(path), ec);
  if (ec) return failf("resolve {}: {}", path, ec.message());
  p.path = abs.lexically_normal().string();
  p.dir = abs.lexically_normal().parent_path().string();
  return p;
}

// The search goes up from the working directory and stops after the repository root
// (the first folder holding .git) or the home directory, and before any folder
// another user owns: a folder above those is shared, and a file planted there would
// otherwise take over every project below it.
Result<Project> loadProject(const std::string& explicitPath) {
  if (!explicitPath.empty()) return parseProjectFile(explicitPath);
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return failf("locate working directory: {}", ec.message());
  std::optional<DirId> home;
  if (auto h = os::homeDirectory()) home = dirId(*h);
  for (;;) {
    auto st = os::statPath(dir.string());
    auto owner = os::ownerOfPath(dir.string());
    if (!st || !owner || !owner->mine) return Project{};
    std::vector<std::string> found;
    for (const char* name : kNames) {
      std::string candidate = (dir / name).string();
      if (fileEntry(candidate)) found.push_back(candidate);
    }
    if (found.size() == 2) return failf("both {} and {} exist in {}: keep one", kNames[0], kNames[1], dir.string());
    if (found.size() == 1) return parseProjectFile(found.front());
    if (holdsGitEntry(dir) || (home && *home == DirId{st->device, st->inode})) return Project{};
    fs::path parent = dir.parent_path();
    if (parent == dir) return Project{};
    dir = parent;
  }
}

std::vector<std::string> Project::composeFiles() const {
  const auto& list = files.empty() ? file : files;
  std::vector<std::string> out;
  for (const auto& f : list) {
    if (f.empty() || os::pathOf(f).is_absolute()) out.push_back(f);
    else out.push_back((os::pathOf(dir) / os::pathOf(f)).lexically_normal().string());
  }
  return out;
}

}  // namespace tess::config
