// Getting a token for the endpoint in effect: pasted from the platform's token page,
// or approved in a browser through device authorization; then stored in the
// credential store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/device_authorization.h"
#include "tessclient/client/records.h"

namespace tess::cli {

class Environment;

// The platform calls of the device flow, replaceable so the flow runs without one.
extern std::function<base::Result<client::DeviceAuthorization>(const base::Context&, const std::string& endpoint,
                                                              const std::string& clientName,
                                                              const std::string& hostName)>
    startDeviceAuth;
extern std::function<base::Result<client::DevicePoll>(const base::Context&, const std::string& endpoint,
                                                     const std::string& deviceCode)>
    pollDeviceAuthToken;

// Shows the token page, offers to open it, reads the pasted token.
base::Result<std::string> promptForToken(const base::Context& ctx, Environment& env, const std::string& endpoint,
                                         bool browserOff);
// Runs the device flow until the code is approved, denied, expired or timed out.
base::Result<std::string> deviceLogin(const base::Context& ctx, Environment& env, const std::string& endpoint,
                                      bool browserOff);
// Who the platform says a new token belongs to, asked before anything is stored, so
// a mistyped or revoked token never replaces a working one. `which` names the token
// ("the pasted token"), `again` says how to try again. An older platform without
// /cli/me cannot say: the token is then stored unchecked (no identity).
base::Result<std::optional<client::Identity>> checkNewToken(const base::Context& ctx, Environment& env,
                                                            const std::string& token, std::string_view which,
                                                            std::string_view again);
// Stores the token for the endpoint and says where.
base::Result<void> saveToken(Environment& env, const std::string& endpoint, const std::string& token);

// endpoint + "/settings/api-tokens", with ?label=... when this machine suggests one.
std::string tokenPageURL(const std::string& endpoint);
// The same for a given label ("" for none).
std::string tokenPageURLWithLabel(const std::string& endpoint, const std::string& label);
// "<short host name> (tess)", or "" when the host name names no machine.
std::string suggestedTokenLabel();
std::string labelForHost(std::string_view host);
bool namesAMachine(std::string_view name);
bool isContainerID(std::string_view name);

}  // namespace tess::cli
