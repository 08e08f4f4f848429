// The record of a request that got no (complete) answer: what was asked of which URL,
// what kind of failure stopped it, and the low-level cause. Its text is the form
// `Get "https://host/path": cause`, which failure explanation looks for and rewrites.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/proxy_policy.h"

namespace tess::net {

enum class FailureKind {
  Cancelled,          // the request's context was cancelled
  Refused,            // nothing accepted the connection
  NameNotResolved,    // the host name does not resolve
  Unreachable,        // no route to the host or its network
  Certificate,        // the server's TLS certificate failed verification
  TimedOut,           // a time limit or deadline passed
  ConnectionClosed,   // reset, or ended before a complete answer (answerBegun says which)
  ProxyRejected,      // the proxy answered the tunnel request with another status than 2xx
  NotTLS,             // an https URL whose server answered in plain HTTP
  RedirectedBody,     // redirected (to `location`) when the body could not be sent again
  Other,
};

struct TransportFailure {
  std::string op;      // "Get", "Post", ...
  std::string url;
  FailureKind kind = FailureKind::Other;
  std::string cause;   // low-level cause text
  std::string verifyReason;  // for Certificate: the verifier's reason
  // The proxy the connection went through (no credentials) and the variable that
  // named it; empty for a direct connection. With a proxy, Refused, NameNotResolved
  // and Unreachable are about the proxy itself.
  std::string proxy;
  std::string proxyVariable;
  int status = 0;            // ProxyRejected: the proxy's answer; RedirectedBody: the redirect's
  std::string location;      // RedirectedBody: where the server sent the request
  bool answerBegun = false;  // the answer's status had arrived when the connection ended
  // TimedOut because the server sent nothing for this long (the client's stall
  // limit); zero for every other time limit.
  base::Duration silence{0};

  // "%s %q: %s" of op, url and cause.
  std::string text() const;
};

// An error carrying the record; `cause` (a context's cause, for instance) stays
// reachable in the chain.
base::Error transportError(TransportFailure f, std::optional<base::Error> cause = std::nullopt);

// Notes the proxy the connection went through, without its credentials; none
// leaves the record as a direct connection's.
void noteProxy(TransportFailure& f, const std::optional<ProxyChoice>& proxy);

// The proxy's refusal (an answer other than 2xx) to open a tunnel, for a record
// that names the proxy.
base::Error proxyRejectedError(TransportFailure f, int status);

// Whether a TLS library's error says the server answered in plain HTTP.
bool looksLikePlainHTTP(std::string_view tlsError);

// "GET" -> "Get", as the record names operations.
std::string operationName(std::string_view method);

}  // namespace tess::net
