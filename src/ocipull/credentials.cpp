/*
 * Finds login details for a registry by reading the client configuration at the path configPath
 * picks and decoding it into DockerConfig. It then tries three sources in a fixed order: a
 * per-registry helper under credHelpers, then the credsStore helper, then inline auths entries.
 * Each source is tried against every key serverKeys gives for the registry, in order, and the
 * first match wins. Helpers are external programs run through fromHelper, which writes the server
 * to their input and parses their JSON answer. The only shared state is the set of helper names
 * already reported missing, guarded by a mutex.
 */
#include "ocipull/credentials.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "os/file_io.h"
#include "base/base64.h"
#include "os/subprocess.h"
#include "base/trim_space.h"
#include "json/json_field.h"

namespace tess::ocipull {

namespace {

// DOCKER_CONFIG is used only when set and non-empty; otherwise the path is built from HOME, and
// with HOME unset it becomes /.docker/config.json at the filesystem root.
std::string configPath() {
  if (const char* d = std::getenv("DOCKER_CONFIG"); d && *d) return std::string(d) + "/config.json";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.docker/config.json";
}

// The keys a configuration may file a registry under.
std::vector<std::string> serverKeys(const std::string& registry) {
  // docker.io may be filed under any of four names. The first, the v1 index URL, is also the one a
  // credsStore helper is asked about, since lookupCredentials passes keys.front().
  if (registry == "docker.io")
    return {"https://index.docker.io/v1/", "index.docker.io", "docker.io", "registry-1.docker.io"};
  // Other registries match bare or with either scheme prefix, in that order; a key with a trailing
  // slash or a path does not match.
  return {registry, "https://" + registry, "http://" + registry};
}

// The parts of the container-engine client's configuration that say how to log in.
struct AuthEntry {
  // When non-empty it takes precedence over both auth and username in lookupCredentials.
  std::string identityToken;
  std::string auth;  // base64 of "user:password"
  // Optional so that an absent username is told apart from an empty one; only a present one yields
  // credentials from the plain fields.
  std::optional<std::string> username;
  std::string password;
};

// Reached by argument-dependent lookup when auths is read as a map of AuthEntry; an entry that is
// not an object is rejected.
void from_json(const json::Json& j, AuthEntry& a) {
  json::requireObject(j, "an auths entry");
  json::readField(j, "identitytoken", a.identityToken);
  json::readField(j, "auth", a.auth);
  json::readField(j, "username", a.username);
  json::readField(j, "password", a.password);
}

// Only the three login-related keys are read; credHelpers maps a server key to the suffix of a
// helper program's name.
struct DockerConfig {
  std::map<std::string, std::string> credHelpers;
  std::string credsStore;
  std::map<std::string, AuthEntry> auths;
};

// Helper names already reported as missing, shared by every lookup in the process.
std::mutex missingHelpersMu;
std::set<std::string> missingHelpersTold;

// server is written to the helper's input; key only names the configuration field in the warning.
// Returns none for a missing helper, a "not found" answer, or an empty username and secret, and an
// error for any other failure.
base::Result<std::optional<Credentials>> fromHelper(const base::Context& ctx, const std::string& helper,
                                                    const std::string& server, const std::string& key,
                                                    const std::function<void(const std::string&)>& warn) {
  std::string program = "docker-credential-" + helper;
  // Checked on the search path before running, so a missing helper becomes a warning instead of a
  // spawn error.
  if (!os::findExecutable(program)) {
    std::lock_guard lock(missingHelpersMu);
    // insert().second is true only the first time a name is added, so each helper is reported
    // once. When warn is empty nothing is recorded, so a later caller with a callback still hears
    // of it.
    if (warn && missingHelpersTold.insert(helper).second)
      warn(fmt::format("{} names the credential helper {} under {}, but it is not installed — pulling without "
                       "credentials",
                       configPath(), program, key));
    return std::optional<Credentials>{};
  }
  std::string out;
  // Output may arrive in several chunks, so it is accumulated and parsed only after the process
  // ends.
  auto r = os::runProcess(ctx, {program, "get"}, server,
                            [&](std::string_view s) -> base::Result<void> {
                              out += s;
                              return {};
                            });
  // A failure to start or talk to the process, as opposed to a non-zero exit, which is handled
  // below.
  if (!r) return base::fail(base::wrapf(r.error(), "credential helper {}", helper));
  if (r->code != 0) {
    // Helpers answer "credentials not found in native keychain" for unknown servers.
    if (out.find("credentials not found") != std::string::npos ||
        r->stderrText.find("credentials not found") != std::string::npos)
      return std::optional<Credentials>{};
    // The message prefers stderr and falls back to stdout when the helper wrote nothing to stderr.
    return base::failf("credential helper {}: exit status {} ({})", helper, r->code,
                       base::trimSpace(r->stderrText.empty() ? out : r->stderrText));
  }
  Credentials c;
  auto decoded = json::decode(out, [&](const json::Json& j) {
    json::requireDocument(j, "credentials");
    json::readField(j, "Username", c.username);
    json::readField(j, "Secret", c.password);
  });
  if (!decoded) return base::failf("credential helper {}: unreadable answer: {}", helper, decoded.error().text());
  // An answer with both fields empty counts as no credentials rather than empty ones.
  if (c.username.empty() && c.password.empty()) return std::optional<Credentials>{};
  return std::optional<Credentials>{c};
}

}  // namespace

base::Result<std::optional<Credentials>> lookupCredentials(const base::Context& ctx, const std::string& registry,
                                                           const std::function<void(const std::string&)>& warn) {
  auto path = configPath();
  auto text = os::readFile(path);
  // Any read failure, not only a missing file, is treated as no configuration.
  if (!text) return std::optional<Credentials>{};  // no configuration: anonymous
  DockerConfig cfg;
  auto decoded = json::decode(*text, [&](const json::Json& j) {
    json::requireDocument(j, "a configuration");
    json::readField(j, "credHelpers", cfg.credHelpers);
    json::readField(j, "credsStore", cfg.credsStore);
    json::readField(j, "auths", cfg.auths);
  });
  if (!decoded) return base::failf("read {}: {}", path, decoded.error().text());
  auto keys = serverKeys(registry);
  // The first key with a helper ends the search, even if that helper then finds nothing.
  for (const auto& k : keys)
    if (auto h = cfg.credHelpers.find(k); h != cfg.credHelpers.end()) return fromHelper(ctx, h->second, k, "credHelpers", warn);
  // When credsStore is set, every registry without a per-registry helper goes to it, so the auths
  // entries below are never consulted.
  if (!cfg.credsStore.empty()) return fromHelper(ctx, cfg.credsStore, keys.front(), "credsStore", warn);
  // Keys are tried in order; an entry with none of the three fields set falls through to the next
  // key.
  for (const auto& k : keys) {
    auto found = cfg.auths.find(k);
    if (found == cfg.auths.end()) continue;
    const AuthEntry& a = found->second;
    // The "<token>" username marks the password as an identity token for the registry client.
    if (!a.identityToken.empty()) return std::optional<Credentials>{Credentials{"<token>", a.identityToken}};
    if (!a.auth.empty()) {
      auto plain = base::base64Decode(a.auth);
      // Splitting at the first colon lets the password contain colons: "u:p:q" gives user "u" and
      // password "p:q".
      auto colon = plain.find(':');
      if (colon == std::string::npos) return base::failf("read {}: malformed auth for {}", path, k);
      return std::optional<Credentials>{Credentials{plain.substr(0, colon), plain.substr(colon + 1)}};
    }
    // A username without a password field yields an empty password.
    if (a.username) return std::optional<Credentials>{Credentials{*a.username, a.password}};
  }
  return std::optional<Credentials>{};
}

}  // namespace tess::ocipull
