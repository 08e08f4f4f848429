/*
 * Turns a DOCKER_HOST value into an address, sends one GET /_ping over a unix socket or TCP with a
 * two-second timeout and no redirects, and reports whether any response arrived.
 */
#include "dockerhost/preflight.h"

#include <chrono>
#include <cstdlib>

#include "dockerhost/engine_address.h"
#include "net/http_client.h"

namespace tess::dockerhost {

bool preflight(const base::Context& ctx, std::string_view dockerHost) {
  auto addr = engineAddress(dockerHost);
  if (!addr) return false;
  net::ClientOptions opts;
  opts.timeout = std::chrono::seconds(2);
  opts.followRedirects = false;
  // Over a unix socket the host name in the URL is only a placeholder.
  std::string url = "http://docker/_ping";
  if (addr->network == "unix") opts.unixSocket = addr->address;
  else url = "http://" + addr->address + "/_ping";
  net::HttpClient client(opts);
  net::Request req;
  req.ctx = ctx;
  req.url = url;
  auto resp = client.send(std::move(req));
  if (!resp) return false;
  (void)(*resp)->readAll(64 << 10);  // any answer means the engine is there; the body is only drained
  (*resp)->close();
  return true;
}

bool preflight(const base::Context& ctx) {
  const char* v = std::getenv("DOCKER_HOST");
  // An unset variable is treated as empty, which means the default socket.
  return preflight(ctx, v ? v : "");
}

}  // namespace tess::dockerhost
