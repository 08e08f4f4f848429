#include "net/transport_failure.h"

#include <cctype>

#include "base/text_format.h"

namespace tess::net {

std::string TransportFailure::text() const {
  return fmt::format("{} {}: {}", op, base::quote(url), cause);
}

base::Error transportError(TransportFailure f, std::optional<base::Error> cause) {
  std::string text = f.text();
  return base::Error::withPayload(std::move(f), std::move(text), std::move(cause));
}

void noteProxy(TransportFailure& f, const std::optional<ProxyChoice>& proxy) {
  if (!proxy) return;
  f.proxy = proxy->display();
  f.proxyVariable = proxy->variable;
}

base::Error proxyRejectedError(TransportFailure f, int status) {
  f.kind = FailureKind::ProxyRejected;
  f.status = status;
  f.cause = fmt::format("proxy {} answered the tunnel request with HTTP {}", f.proxy, status);
  return transportError(std::move(f));
}

bool looksLikePlainHTTP(std::string_view tlsError) {
  return tlsError.find("wrong version number") != std::string_view::npos ||
         tlsError.find("packet length too long") != std::string_view::npos ||
         tlsError.find("record layer failure") != std::string_view::npos;
}

std::string operationName(std::string_view method) {
  std::string s(method);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])))
                  : static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
  return s;
}

}  // namespace tess::net
