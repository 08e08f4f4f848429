#include "tessclient/config/credentials.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii_case.h"
#include "base/atomic_file.h"
#include "base/text_format.h"
#include "base/trim_space.h"

namespace tess::client::config {

namespace fs = std::filesystem;
using base::Error;
using base::errnoText;
using base::fail;
using base::failf;
using base::wrapf;

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Result<std::string> homeDirectory() {
  if (auto home = envValue("HOME"); !home.empty()) return home;
  // No $HOME (a service account, a stripped environment): ask the password database.
  std::vector<char> buf(16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc != 0) return fail(Error(errnoText(rc)));
  if (!found || !found->pw_dir || !*found->pw_dir) return fail(Error("$HOME is not defined"));
  return std::string(found->pw_dir);
}

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the
// user needs only the part after it.
std::string jsonMessage(const std::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception.")) {
    if (auto p = s.find("] "); p != std::string_view::npos) s.remove_prefix(p + 2);
  }
  return std::string(s);
}

Result<void> writePrivateFile(const std::string& path, std::string_view data) {
  // Unlinked first so that a stale temporary (or a link planted in its place) is
  // replaced rather than written through.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error(errnoText(errno)));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error(errnoText(errno)));
  auto failWith = [&](int e) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(Error(errnoText(e)));
  };
  // The umask could have narrowed the mode, never widened it; make it exact.
  if (::fchmod(fd, 0600) != 0) return failWith(errno);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(errno);
    }
    off += size_t(n);
  }
  if (::fsync(fd) != 0) return failWith(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return fail(Error(errnoText(e)));
  }
  return {};
}

// mkdir -p with owner-only permissions for every folder it creates; folders that
// already exist keep theirs.
Result<void> makeDirectories(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    int e = errno;
    struct stat st{};
    if (e == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(Error(errnoText(e == EEXIST ? ENOTDIR : e)));
  }
  return {};
}

}  // namespace

std::string normalise(std::string_view endpoint) {
  endpoint = base::trimSpace(endpoint);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  return base::lower(endpoint);
}

Result<std::string> credentialsPath() {
  if (auto dir = envValue("TESS_CONFIG_HOME"); !dir.empty())
    return (fs::path(dir) / "credentials.json").string();
  if (auto dir = envValue("XDG_CONFIG_HOME"); !dir.empty())
    return (fs::path(dir) / "tess" / "credentials.json").string();
  auto home = homeDirectory();
  if (!home) return fail(wrapf(home.error(), "locate home directory"));
  return (fs::path(*home) / ".config" / "tess" / "credentials.json").string();
}

std::string Config::token(std::string_view endpoint) const {
  auto it = tokens.find(normalise(endpoint));
  return it == tokens.end() ? std::string() : it->second;
}

Result<Config> load() {
  std::string path = TESS_TRY(credentialsPath());
  auto data = base::readFile(path);
  if (!data) {
    if (auto* os = data.error().find<base::OSError>(); os && os->code == ENOENT) return Config{};
    return fail(wrapf(data.error(), "read {}", path));
  }

  Config cfg;
  try {
    auto doc = nlohmann::json::parse(*data);
    if (!doc.is_object()) return failf("parse {}: the file must hold a JSON object", path);
    if (auto it = doc.find("tokens"); it != doc.end() && !it->is_null()) {
      if (!it->is_object()) return failf("parse {}: \"tokens\" must be an object", path);
      for (auto& [endpoint, token] : it->items()) {
        if (!token.is_string())
          return failf("parse {}: the token for {} must be a string", path, base::quote(endpoint));
        cfg.tokens[endpoint] = token.get<std::string>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return failf("parse {}: {}", path, jsonMessage(e));
  }
  return cfg;
}

Result<void> Config::setToken(std::string_view endpoint, std::string token) {
  tokens[normalise(endpoint)] = std::move(token);
  return save();
}

Result<bool> Config::removeToken(std::string_view endpoint) {
  if (tokens.erase(normalise(endpoint)) == 0) return false;
  TESS_TRY_VOID(save());
  return true;
}

Result<void> Config::save() const {
  std::string path = TESS_TRY(credentialsPath());
  fs::path dir = fs::path(path).parent_path();
  if (!dir.empty()) {
    if (auto r = makeDirectories(dir); !r) return fail(wrapf(r.error(), "create {}", dir.string()));
  }

  nlohmann::json doc = nlohmann::json::object();
  doc["tokens"] = nlohmann::json::object();
  for (auto& [k, v] : tokens) doc["tokens"][k] = v;
  std::string bytes = doc.dump(2) + "\n";

  std::string tmp = path + ".tmp";
  if (auto r = writePrivateFile(tmp, bytes); !r)
    return fail(wrapf(r.error(), "write {}", tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    // A leftover temporary would hold every token in a second place.
    ::unlink(tmp.c_str());
    return failf("save {}: {}", path, errnoText(e));
  }
  return {};
}

}  // namespace tess::client::config
