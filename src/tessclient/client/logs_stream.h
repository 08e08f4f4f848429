// A running service's output as the platform streams it: newline-delimited JSON
// frames on one long-lived answer, after a replay of recent history. Only log lines
// reach the caller; keep-alives and frames with nothing to show are skipped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/log_frame.h"

namespace tess::client {

// Lines of the stream may grow to this many bytes; a longer one ends the reading.
inline constexpr size_t maxLogLine = 1 << 20;

// The path and query of the stream, names escaped as single segments; org may be
// empty, tail is sent as given.
std::string logsTarget(const std::string& app, const std::string& service, const std::string& org, int tail);

// Follows the service's output, calling onLine (on this thread, in stream order) for
// each delivered line. Returns the platform's end reason, or empty when the stream
// closed without one or ctx was cancelled. `answered`, when given, is set once the
// platform has accepted the request.
base::Result<std::string> followLogs(const base::Context& ctx, const Client& cl, const std::string& app,
                                     const std::string& service,
                                     const std::function<void(const std::string&)>& onLine, const std::string& org,
                                     int tail, bool* answered = nullptr);

}  // namespace tess::client
