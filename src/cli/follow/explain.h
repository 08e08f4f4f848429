// Failure explanation: a request that reached no platform fails with the transport's
// text ("Get \"https://host/cli/me\": connect: connection refused"). Explain rewrites
// exactly that piece into a sentence that says what went wrong with which endpoint
// and what to check, and leaves every other word of the message alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/transport_failure.h"

namespace tess::cli {

// The rewritten message and the error it was made from. Its error's text is msg and
// its cause is err, so payloads err carries (exit codes, API errors) stay reachable.
struct Explained {
  std::string msg;
  base::Error err;
};

// The endpoint the program talks to, once the options are resolved. A failing request
// to that endpoint gets a hint about where the endpoint comes from.
void setEndpointInEffect(std::string endpoint);
std::string endpointInEffect();

// err unchanged when it holds no transport failure, else an `explained`.
base::Error explain(const base::Error& err);
std::optional<base::Error> explain(const std::optional<base::Error>& err);

// The sentence for a transport failure found in err.
std::string explainTransport(const base::Error& err, const net::TransportFailure& f);

// Scheme, "://" and host with its port; the URL unchanged when it has no host.
std::string endpointOf(std::string_view url);

}  // namespace tess::cli
