/*
 * Keeps one API token per endpoint in a JSON file shaped {"tokens":{endpoint:token}}. load locates
 * the file with credentialsPath, reads it only if it is a regular file owned by the user and
 * reached without a symbolic link, gathers permission warnings and decodes it. setToken and
 * removeToken normalise the endpoint; update then creates the folder, takes an exclusive lock on a
 * sibling .lock file, re-reads the store, changes just that one entry and writes the result
 * atomically with mode 0600, so concurrent tess processes keep each other's entries.
 */
#include "tessclient/config/credentials.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/ascii_case.h"
#include "base/text_format.h"
#include "base/trim_space.h"
#include "os/unique_fd.h"
#include "json/json_field.h"
#include "os/config_directory.h"
#include "os/file_owner.h"
#include "json/json_field.h"
#include "os/atomic_file.h"
#include "os/file_lock.h"
#include "os/file_names.h"
#include "os/file_status.h"
#include "tessclient/config/token_text.h"
#include "os/path_text.h"

namespace tess::client::config {

namespace fs = std::filesystem;
using base::Error;
using base::errnoText;
using base::fail;
using base::failf;
using base::wrapf;

namespace {

// A save that cannot get the lock in this time gives up rather than hang: another
// process holding it that long is stuck, not saving.
constexpr auto kLockPatience = std::chrono::seconds(20);

// An unset variable and an empty one both come back as the empty string, and callers treat both as
// not set.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The UnreadableStore payload marks a store that exists but cannot be decoded.
Error unreadable(const std::string& path, std::string_view why) {
  return Error::withPayload(UnreadableStore{}, fmt::format("parse {}: {}", path, why));
}

// mkdir -p with owner-only permissions for every folder it creates; folders that
// already exist keep theirs.
Result<void> makeDirectories(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Each prefix is tried in turn, existing ones included; for "/home/u/.config/tess" the early
    // prefixes meet EEXIST until a missing part is created.
    int e = os::makeDirectory(partial.string(), 0700);
    if (e == 0) continue;
    if (auto st = os::statPath(partial.string()); e == EEXIST && st && st->isDirectory()) continue;
    // A prefix that exists but is not a folder is reported as ENOTDIR rather than EEXIST.
    return fail(Error(errnoText(e == EEXIST ? ENOTDIR : e)));
  }
  return {};
}

// The file's bytes, or nothing when there is no file. Only a regular file of ours is
// read, and never through a symbolic link.
Result<std::optional<std::string>> readStoreFile(const std::string& path, std::vector<std::string>* warnings) {
  // openNoFollow fails with ELOOP on a symbolic link, which is why that error gets its own
  // message.
  auto fd = os::openNoFollow(path);
  if (!fd) {
    int e = fd.error();
    if (e == ENOENT) return std::optional<std::string>();
    if (e == ELOOP)
      return failf("refusing {}: it is a symbolic link \u2014 the credential store must be a file of its own; "
                   "remove the link and run `tess login`",
                   path);
    return fail(Error::withPayload(base::OSError{e}, fmt::format("read {}: {}", path, errnoText(e))));
  }
  // Type and owner are checked on the open descriptor, so they describe the very file that is then
  // read.
  auto st = os::statOpen(fd->get());
  if (!st) return failf("read {}: {}", path, errnoText(st.error()));
  if (!st->isRegular())
    return failf("refusing {}: it is not a regular file \u2014 remove it and run `tess login`", path);
  auto owner = os::ownerOfOpen(fd->get());
  if (!owner) return failf("read {}: {}", path, errnoText(owner.error()));
  if (!owner->mine)
    return failf("refusing {}: the file belongs to {}, not to you \u2014 remove it and run `tess login`", path,
                 owner->name);
  // Warnings are gathered only when a list is given; update passes none, so a save adds none.
  if (warnings) {
    if (auto how = os::openToOthers(path))
      warnings->push_back(fmt::format("{} can be read by other users ({}) \u2014 it is made private ({}) "
                                      "when a token is next saved",
                                      path, *how, os::privateFileMode()));
    fs::path dir = os::pathOf(path).parent_path();
    if (auto how = dir.empty() ? std::nullopt : os::openToOthers(dir.string()))
      warnings->push_back(fmt::format("{} is open to other users ({}) \u2014 run `{}`", dir.string(), *how,
                                      os::privateFolderCommand(dir.string())));
  }
  return std::optional<std::string>(TESS_TRY(os::readOpenFile(fd->get(), path)));
}

Result<std::map<std::string, std::string>> decodeTokens(const std::string& path, const std::string& data) {
  // A file holding only whitespace is unreadable rather than an empty store.
  if (base::trimSpace(data).empty()) return fail(unreadable(path, "the file is empty"));
  std::map<std::string, std::string> tokens;
  try {
    auto doc = nlohmann::json::parse(data);
    if (!doc.is_object()) return fail(unreadable(path, "the file must hold a JSON object"));
    // A missing or null "tokens" yields an empty map.
    if (auto it = doc.find("tokens"); it != doc.end() && !it->is_null()) {
      if (!it->is_object()) return fail(unreadable(path, "\"tokens\" must be an object"));
      for (auto& [endpoint, token] : it->items()) {
        if (!token.is_string())
          return fail(unreadable(path, fmt::format("the token for {} must be a string", base::quote(endpoint))));
        tokens[endpoint] = token.get<std::string>();
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(unreadable(path, json::jsonMessage(e)));
  }
  return tokens;
}

// Holds the store's lock (an flock on a file beside it) until destroyed.
class StoreLock {
public:
  // Polls a non-blocking exclusive lock every 5 ms until it is taken or kLockPatience has passed;
  // an error from the lock call itself fails at once.
  static Result<StoreLock> take(const std::string& lockPath) {
    auto fd = os::openLockFile(lockPath);
    if (!fd) return failf("lock {}: {}", lockPath, errnoText(fd.error()));
    auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
    for (;;) {
      auto taken = os::tryLockExclusive(fd->get());
      if (!taken) return failf("lock {}: {}", lockPath, errnoText(taken.error()));
      if (*taken) break;
      if (std::chrono::steady_clock::now() > giveUp)
        return failf("lock {}: another tess has held it for {}s \u2014 try again once it has finished", lockPath,
                     kLockPatience.count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return StoreLock(std::move(*fd));
  }

private:
  explicit StoreLock(os::UniqueFd fd) : fd_(std::move(fd)) {}
  os::UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

std::string normalise(std::string_view endpoint) {
  endpoint = base::trimSpace(endpoint);
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  return base::lower(endpoint);
}

// TESS_CONFIG_HOME holds the file directly, while XDG_CONFIG_HOME and the user config folder get a
// tess subfolder; the first non-empty one wins.
Result<std::string> credentialsPath() {
  if (auto dir = envValue("TESS_CONFIG_HOME"); !dir.empty())
    return (os::pathOf(dir) / "credentials.json").string();
  if (auto dir = envValue("XDG_CONFIG_HOME"); !dir.empty())
    return (os::pathOf(dir) / "tess" / "credentials.json").string();
  auto dir = os::userConfigDirectory();
  if (!dir) return fail(dir.error());
  return (os::pathOf(*dir) / "tess" / "credentials.json").string();
}

std::string Config::token(std::string_view endpoint) const {
  // The lookup key is normalised as on saving; a missing entry gives an empty string.
  auto it = tokens.find(normalise(endpoint));
  return it == tokens.end() ? std::string() : it->second;
}

Result<Config> load() {
  // With no file, the Config comes back with no tokens and no error.
  std::string path = TESS_TRY(credentialsPath());
  Config cfg;
  auto data = TESS_TRY(readStoreFile(path, &cfg.warnings));
  if (data) cfg.tokens = TESS_TRY(decodeTokens(path, *data));
  return cfg;
}

Result<void> Config::setToken(std::string_view endpoint, std::string token, bool replaceUnreadable) {
  std::string key = normalise(endpoint);
  tokens[key] = token;
  std::string path = TESS_TRY(credentialsPath());
  // A token that tokenFlaw finds fault with is refused before the folder or the file is touched.
  if (auto flaw = tokenFlaw(token); !flaw.empty()) return failf("save {}: refusing a token that {}", path, flaw);
  TESS_TRY(update(path, key, token, replaceUnreadable));
  return {};
}

Result<bool> Config::removeToken(std::string_view endpoint) {
  std::string key = normalise(endpoint);
  tokens.erase(key);
  std::string path = TESS_TRY(credentialsPath());
  // Returns whether the entry was in the file as re-read under the lock, not whether it was in
  // memory.
  return update(path, key, std::nullopt, false);
}

Result<bool> Config::update(const std::string& path, const std::string& key, std::optional<std::string> token,
                            bool replaceUnreadable) {
  fs::path dir = os::pathOf(path).parent_path();
  if (!dir.empty()) {
    if (auto r = makeDirectories(dir); !r) return fail(wrapf(r.error(), "create {}", dir.string()));
  }

  // The lock is on path + ".lock" rather than on the store, which writeFileAtomic replaces.
  auto lock = TESS_TRY(StoreLock::take(path + ".lock"));
  // What another process saved since this one loaded is kept: only this entry changes.
  std::map<std::string, std::string> current;
  if (auto data = TESS_TRY(readStoreFile(path, nullptr))) {
    auto decoded = decodeTokens(path, *data);
    if (decoded) {
      current = std::move(*decoded);
    } else {
      // With replaceUnreadable the undecodable bytes are first kept in path + ".bad" and the store
      // restarts from an empty map; without it the decode error is returned and nothing is
      // written.
      if (!replaceUnreadable) return fail(decoded.error());
      if (auto kept = os::writeFileAtomic(path + ".bad", *data, 0600, "credentials.json.bad-"); !kept)
        return fail(wrapf(kept.error(), "keep the unreadable {}", path));
    }
  }
  // Removing a key the file never had leaves changed false, so nothing is written and false comes
  // back.
  bool changed = true;
  if (token)
    current[key] = *token;
  else
    changed = current.erase(key) > 0;
  // Memory takes the merged file contents, so entries other processes saved since load become
  // visible here too.
  tokens = current;
  if (!changed) return false;

  nlohmann::json doc = nlohmann::json::object();
  doc["tokens"] = nlohmann::json::object();
  for (auto& [k, v] : current) doc["tokens"][k] = v;
  // A unique temporary per save: concurrent savers never write into each other's file.
  if (auto r = os::writeFileAtomic(path, doc.dump(2) + "\n", 0600, "credentials.json.tmp-"); !r)
    return fail(wrapf(r.error(), "save {}", path));
  return true;
}

}  // namespace tess::client::config
