// Device authorization (after RFC 8628): the two calls `tess login --device` makes
// before it has a token. They go through a client of their own (30 s per request)
// that sends no Authorization header and records no contract version.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/json_field.h"

namespace tess::client {

struct DeviceAuthorization {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  std::string VerificationURIComplete;  // may be empty
  int ExpiresIn = 0;                    // seconds
  int Interval = 0;                     // seconds between polls
};

struct DeviceToken {
  std::string Token;
  std::string Label;
};

void from_json(const Json& j, DeviceAuthorization& v);
void from_json(const Json& j, DeviceToken& v);

// An approved poll gives the token; an unfinished one its status word: "pending",
// "denied" or "expired".
struct DevicePoll {
  std::optional<DeviceToken> token;
  std::string status;
};

// POST /cli/auth/device
base::Result<DeviceAuthorization> StartDeviceAuth(const base::Context& ctx, const std::string& endpoint,
                                                  const std::string& clientName, const std::string& hostName);
// POST /cli/auth/token
base::Result<DevicePoll> PollDeviceAuthToken(const base::Context& ctx, const std::string& endpoint,
                                             const std::string& deviceCode);

}  // namespace tess::client
