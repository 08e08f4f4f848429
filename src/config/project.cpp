#include "config/project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <yaml-cpp/yaml.h>

#include "base/atomic_file.h"
#include "base/text_format.h"

namespace tess::config {

namespace fs = std::filesystem;
using base::Error;
using base::fail;
using base::failf;
using base::Result;

namespace {

const char* const kNames[] = {".tess.yml", ".tess.yaml"};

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

Result<ProtectionConfig> protectionValue(const YAML::Node& n) {
  ProtectionConfig p;
  if (n.IsNull()) return p;
  if (!n.IsMap()) return failf("line {}: protection must be a mapping with mode, username and password", lineOf(n));
  for (const auto& kv : n) {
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
  for (const auto& kv : doc) {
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
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

Result<Project> parseProjectFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failf("read {}: {}", path, base::errnoText(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return failf("read {}: {}", path, base::errnoText(errno));
  in.close();

  Project p;
  try {
    // The first document only: reading all of them loops without end on some
    // malformed input (a file of ",x" never finished).
    auto decoded = decode(YAML::Load(buf.str()));
    if (!decoded) return fail(base::wrapf(decoded.error(), "parse {}", path));
    p = std::move(*decoded);
  } catch (const YAML::Exception& e) {
    return failf("parse {}: line {}: {}", path, e.mark.line + 1, e.msg);
  }
  if (!p.files.empty() && !p.file.empty()) return failf("parse {}: set either `files` or `file`, not both", path);
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return failf("resolve {}: {}", path, ec.message());
  p.path = abs.lexically_normal().string();
  p.dir = fs::path(p.path).parent_path().string();
  return p;
}

Result<Project> loadProject(const std::string& explicitPath) {
  if (!explicitPath.empty()) return parseProjectFile(explicitPath);
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return failf("locate working directory: {}", ec.message());
  for (;;) {
    std::vector<std::string> found;
    for (const char* name : kNames) {
      std::string candidate = (dir / name).string();
      if (fileEntry(candidate)) found.push_back(candidate);
    }
    if (found.size() == 2) return failf("both {} and {} exist in {}: keep one", kNames[0], kNames[1], dir.string());
    if (found.size() == 1) return parseProjectFile(found.front());
    fs::path parent = dir.parent_path();
    if (parent == dir) return Project{};
    dir = parent;
  }
}

std::vector<std::string> Project::composeFiles() const {
  const auto& list = files.empty() ? file : files;
  std::vector<std::string> out;
  for (const auto& f : list) {
    if (f.empty() || fs::path(f).is_absolute()) out.push_back(f);
    else out.push_back((fs::path(dir) / f).lexically_normal().string());
  }
  return out;
}

}  // namespace tess::config
