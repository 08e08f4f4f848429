// The error for an answer whose status is not 2xx, built from the platform's error
// body. It travels as the payload of a base::Error: find it with
// err.find<client::APIError>().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "tessclient/client/records.h"

namespace tess::client {

struct ConflictingRevision {
  std::string id;
  int64_t sequence = 0;
  DeploymentStatus status;
  std::string url;
};

struct APIError {
  int status = 0;
  std::string message;
  std::vector<std::string> organizations;
  bool explained = false;  // the platform gave its own non-empty `error` text
  base::Duration retryAfter{0};
  std::optional<int64_t> balanceCents;
  std::string billingUrl;
  std::optional<ConflictingRevision> conflicting;
  DeploymentStatus revisionStatus;

  // Message, else "<reason phrase> (HTTP <status>)".
  std::string error() const;
  bool needsTopUp() const { return status == 402 && !billingUrl.empty(); }
  // As an error value carrying this record.
  base::Error asError() const;
};

// The ordinary path: every error-body key is read. An HTML error page (a proxy's,
// say) is worded as its status and title, "from" the URL's scheme and host.
APIError apiErrorFrom(int status, std::string_view body, std::string_view url = {});
// The streaming path: reads (at most 1 MiB of) the answer's body itself, takes only
// error, detail, title and organizations, and the Retry-After wait.
base::Error errorFrom(net::Response& res);
// The same for an answer read by other means (a refused WebSocket handshake).
base::Error errorFrom(int status, std::string_view body, std::optional<std::string_view> retryAfterHeader);

// Body text collapsed to one line, cut to 200 bytes with "…".
std::string summarise(std::string_view body);
// The first value not blank after trimming, trimmed; else empty.
std::string firstNonEmpty(std::initializer_list<std::string_view> values);
// The Retry-After header as whole seconds; zero when missing, negative or a date.
base::Duration parseRetryAfter(std::optional<std::string_view> header);

// The longest Retry-After waited out before asking again: a wrong or hostile value
// cannot stall a command for longer.
inline constexpr base::Duration kLongestRetryAfter = std::chrono::seconds(30);
// The wait an answer asked for before the request is made again: its Retry-After,
// at most kLongestRetryAfter; zero when it named none.
base::Duration retryWait(base::Duration asked);
// The same for a failed request: zero unless err carries an APIError that asked.
base::Duration retryWait(const base::Error& err);

// The standard reason phrase of a status, or empty.
std::string_view statusText(int status);

// Answer bodies are read up to this many bytes.
inline constexpr size_t maxBodyBytes = 1 << 20;

}  // namespace tess::client
