#include "ocipull/credentials.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "base/base64.h"
#include "base/subprocess.h"
#include "base/trim_space.h"

namespace tess::ocipull {

namespace {

std::string configPath() {
  if (const char* d = std::getenv("DOCKER_CONFIG"); d && *d) return std::string(d) + "/config.json";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.docker/config.json";
}

// The keys a configuration may file a registry under.
std::vector<std::string> serverKeys(const std::string& registry) {
  if (registry == "docker.io")
    return {"https://index.docker.io/v1/", "index.docker.io", "docker.io", "registry-1.docker.io"};
  return {registry, "https://" + registry, "http://" + registry};
}

std::mutex missingHelpersMu;
std::set<std::string> missingHelpersTold;

base::Result<std::optional<Credentials>> fromHelper(const base::Context& ctx, const std::string& helper,
                                                    const std::string& server, const std::string& key,
                                                    const std::function<void(const std::string&)>& warn) {
  std::string program = "docker-credential-" + helper;
  if (!base::findExecutable(program)) {
    std::lock_guard lock(missingHelpersMu);
    if (warn && missingHelpersTold.insert(helper).second)
      warn(fmt::format("{} names the credential helper {} under {}, but it is not installed — pulling without "
                       "credentials",
                       configPath(), program, key));
    return std::optional<Credentials>{};
  }
  std::string out;
  auto r = base::runProcess(ctx, {program, "get"}, server,
                            [&](std::string_view s) -> base::Result<void> {
                              out += s;
                              return {};
                            });
  if (!r) return base::fail(base::wrapf(r.error(), "credential helper {}", helper));
  if (r->code != 0) {
    // Helpers answer "credentials not found in native keychain" for unknown servers.
    if (out.find("credentials not found") != std::string::npos ||
        r->stderrText.find("credentials not found") != std::string::npos)
      return std::optional<Credentials>{};
    return base::failf("credential helper {}: exit status {} ({})", helper, r->code,
                       base::trimSpace(r->stderrText.empty() ? out : r->stderrText));
  }
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_object()) return base::failf("credential helper {}: unreadable answer", helper);
  Credentials c{j.value("Username", ""), j.value("Secret", "")};
  if (c.username.empty() && c.password.empty()) return std::optional<Credentials>{};
  return std::optional<Credentials>{c};
}

}  // namespace

base::Result<std::optional<Credentials>> lookupCredentials(const base::Context& ctx, const std::string& registry,
                                                           const std::function<void(const std::string&)>& warn) {
  auto path = configPath();
  auto text = base::readFile(path);
  if (!text) return std::optional<Credentials>{};  // no configuration: anonymous
  auto cfg = nlohmann::json::parse(*text, nullptr, false);
  if (!cfg.is_object()) return base::failf("read {}: not a JSON object", path);
  auto keys = serverKeys(registry);
  if (auto helpers = cfg.find("credHelpers"); helpers != cfg.end() && helpers->is_object())
    for (const auto& k : keys)
      if (auto h = helpers->find(k); h != helpers->end() && h->is_string())
        return fromHelper(ctx, *h, k, "credHelpers", warn);
  if (auto store = cfg.find("credsStore"); store != cfg.end() && store->is_string() && !store->get<std::string>().empty())
    return fromHelper(ctx, *store, keys.front(), "credsStore", warn);
  auto auths = cfg.find("auths");
  if (auths == cfg.end() || !auths->is_object()) return std::optional<Credentials>{};
  for (const auto& k : keys) {
    auto a = auths->find(k);
    if (a == auths->end() || !a->is_object()) continue;
    if (auto tok = a->value("identitytoken", ""); !tok.empty())
      return std::optional<Credentials>{Credentials{"<token>", tok}};
    if (auto enc = a->value("auth", ""); !enc.empty()) {
      auto plain = base::base64Decode(enc);
      auto colon = plain.find(':');
      if (colon == std::string::npos) return base::failf("read {}: malformed auth for {}", path, k);
      return std::optional<Credentials>{Credentials{plain.substr(0, colon), plain.substr(colon + 1)}};
    }
    if (a->contains("username"))
      return std::optional<Credentials>{Credentials{a->value("username", ""), a->value("password", "")}};
  }
  return std::optional<Credentials>{};
}

}  // namespace tess::ocipull
