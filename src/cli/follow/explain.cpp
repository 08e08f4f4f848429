#include "cli/follow/explain.h"

#include <cctype>
#include <mutex>

#include "base/context.h"
#include "net/url_host.h"

namespace tess::cli {

namespace {

std::mutex endpointMu;
std::string endpointValue;

const char* const endpointHint = " (--endpoint, --staging or `endpoint:` in .tess.yml point tess somewhere else)";

struct Authority {
  std::string scheme;
  std::string host;  // with port, without user information
};

std::optional<Authority> authorityOf(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (auto& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  std::string_view rest = url.substr(sep + 3);
  std::string_view auth = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (auth.empty()) return std::nullopt;
  return Authority{std::move(scheme), std::string(auth)};
}

// The host without its port (and without the brackets of an IPv6 literal).
std::string hostname(const std::string& hostPort) {
  if (!hostPort.empty() && hostPort[0] == '[') {
    auto close = hostPort.find(']');
    return close == std::string::npos ? hostPort.substr(1) : hostPort.substr(1, close - 1);
  }
  auto colon = hostPort.rfind(':');
  if (colon != std::string::npos && hostPort.find(':') == colon) return hostPort.substr(0, colon);
  return hostPort;
}

}  // namespace

void setEndpointInEffect(std::string endpoint) {
  std::lock_guard lock(endpointMu);
  endpointValue = std::move(endpoint);
}

std::string endpointInEffect() {
  std::lock_guard lock(endpointMu);
  return endpointValue;
}

std::string endpointOf(std::string_view url) {
  auto a = authorityOf(url);
  if (!a) return std::string(url);
  return a->scheme + "://" + a->host;
}

std::string explainTransport(const base::Error& err, const net::TransportFailure& f) {
  std::string e = endpointOf(f.url);
  std::string hint = e == endpointOf(endpointInEffect()) ? endpointHint : "";
  using K = net::FailureKind;
  if (f.kind == K::Cancelled || err.is(base::errCanceled)) return "cancelled";
  // Behind a proxy, a connection that could not be made is the proxy's, not the
  // platform's.
  if (!f.proxy.empty() && (f.kind == K::Refused || f.kind == K::NameNotResolved || f.kind == K::Unreachable)) {
    const char* why = f.kind == K::Refused           ? "nothing is listening there"
                      : f.kind == K::NameNotResolved ? "its name does not resolve"
                                                     : "there is no route to it";
    return fmt::format("could not reach the proxy {} from {} — {}; check {}, or add {} to NO_PROXY to connect directly",
                       f.proxy, f.proxyVariable, why, f.proxyVariable, hostname(authorityOf(e) ? authorityOf(e)->host : e));
  }
  switch (f.kind) {
    case K::ProxyRejected:
      if (f.status == 407)
        return fmt::format("the proxy {} from {} refused to connect to {} (HTTP 407) — it wants credentials: put them "
                           "in {} as http://user:password@host:port",
                           f.proxy, f.proxyVariable, e, f.proxyVariable);
      return fmt::format("the proxy {} from {} refused to connect to {} (HTTP {}) — ask its administrator, or add {} "
                         "to NO_PROXY to connect directly",
                         f.proxy, f.proxyVariable, e, f.status, hostname(authorityOf(e) ? authorityOf(e)->host : e));
    case K::NotTLS: {
      auto a = authorityOf(e);
      return fmt::format("{} answered in plain HTTP, not TLS — is it http://{}?{}", e, a ? a->host : e, hint);
    }
    case K::RedirectedBody:
      return fmt::format("{} redirected the upload to {} (HTTP {}), and tess does not resend a body — point tess at {}{}",
                         e, f.location, f.status, endpointOf(f.location), hint);
    case K::Refused:
      return fmt::format("nothing is listening at {} — {}{}", e,
                         net::isLoopback(e) ? "is the platform running?" : "check the endpoint is right and that the platform is up",
                         hint);
    case K::NameNotResolved:
      return fmt::format("{} does not resolve — check the address for a typo, and that you are online{}", e, hint);
    case K::Unreachable:
      return fmt::format("no route to {} — check your network connection{}", e, hint);
    case K::Certificate:
      return fmt::format("{} presented a TLS certificate tess could not verify: {}", e, f.verifyReason);
    case K::TimedOut:
      return fmt::format("{} did not answer in time — try again, or check the endpoint is right{}", e, hint);
    case K::ConnectionClosed:
      return fmt::format("{} closed the connection {} — try again", e,
                         f.answerBegun ? "while answering" : "before it answered");
    default:
      return fmt::format("could not reach {}: {}", e, f.cause);
  }
}

base::Error explain(const base::Error& err) {
  const auto* f = err.find<net::TransportFailure>();
  // Commands may explain early to embed the sentence; the entry's pass then keeps it.
  if (!f || err.find<Explained>()) return err;
  std::string text = err.text();
  std::string piece = f->text();
  if (auto at = text.find(piece); at != std::string::npos) text.replace(at, piece.size(), explainTransport(err, *f));
  return base::Error::withPayload(Explained{text, err}, text, err);
}

std::optional<base::Error> explain(const std::optional<base::Error>& err) {
  if (!err) return std::nullopt;
  return explain(*err);
}

}  // namespace tess::cli
