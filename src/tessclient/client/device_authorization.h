// Device authorization (after RFC 8628): the two calls `tess login --device` makes
// before it has a token. They go through a client of their own (30 s per request)
// that sends no Authorization header and records no contract version.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "json/json_value.h"

namespace tess::client {

struct DeviceAuthorization {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string verificationUriComplete;  // may be empty
  int expiresIn = 0;                    // seconds
  int interval = 0;                     // seconds between polls
};

struct DeviceToken {
  std::string token;
  std::string label;
};

void from_json(const json::Json& j, DeviceAuthorization& v);
void from_json(const json::Json& j, DeviceToken& v);

// An approved poll gives the token; an unfinished one its status word: "pending",
// "denied" or "expired".
struct DevicePoll {
  std::optional<DeviceToken> token;
  std::string status;
};

// POST /cli/auth/device
base::Result<DeviceAuthorization> startDeviceAuth(const base::Context& ctx, const std::string& endpoint,
                                                  const std::string& clientName, const std::string& hostName);
// POST /cli/auth/token
base::Result<DevicePoll> pollDeviceAuthToken(const base::Context& ctx, const std::string& endpoint,
                                             const std::string& deviceCode);

}  // namespace tess::client
