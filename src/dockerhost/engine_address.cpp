/*
 * Splits a DOCKER_HOST value at "://" into a scheme, a host part and a path part, then keeps the
 * host for tcp and http and the path for unix, failing with the quoted value otherwise.
 */
#include "dockerhost/engine_address.h"

#include "base/text_format.h"

namespace tess::dockerhost {

base::Result<EngineAddress> engineAddress(std::string_view dockerHost) {
  if (dockerHost.empty()) return EngineAddress{"unix", "/var/run/docker.sock"};
  auto sep = dockerHost.find("://");
  if (sep == std::string_view::npos) return base::failf("DOCKER_HOST {}: not a URL", base::quote(dockerHost));
  auto scheme = dockerHost.substr(0, sep);
  auto rest = dockerHost.substr(sep + 3);
  auto slash = rest.find('/');
  auto host = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (scheme == "tcp" || scheme == "http") {
    if (host.empty()) return base::failf("DOCKER_HOST {}: no host", base::quote(dockerHost));
    return EngineAddress{"tcp", std::string(host)};
  }
  if (scheme == "unix") {
    if (path.empty()) return base::failf("DOCKER_HOST {}: no socket path", base::quote(dockerHost));
    return EngineAddress{"unix", std::string(path)};
  }
  return base::failf("DOCKER_HOST {}: unsupported scheme {}", base::quote(dockerHost), base::quote(scheme));
}

}  // namespace tess::dockerhost
