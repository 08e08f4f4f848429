// The shape logs and deployment progress share: one streaming GET whose answer is
// newline-delimited JSON, read line by line until an end frame or the end of the
// stream.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::client {

// Hands each non-blank line, trimmed, to `onLine`; a reason it returns ends the
// stream with that reason. The end of the stream, and the context ending, give "".
// An answer outside 200..299 is an APIError; a read failure is wrapped in
// `readContext` when that is not empty. `answered`, when given, is set once the
// platform has accepted the request (a 2xx status).
base::Result<std::string> followNDJSON(const base::Context& ctx, const Client& cl, std::string url, size_t maxLine,
                                       std::string_view readContext,
                                       const std::function<std::optional<std::string>(std::string_view)>& onLine,
                                       bool* answered = nullptr);

}  // namespace tess::client
