// Device authorization (after RFC 8628): a client starts a flow and polls with its
// device code while a person approves or denies the short user code on the /device
// page. Codes live in memory only; an approved code hands out its token once.
#pragma once

#include <string>

#include "localplatform/router.h"
#include "localplatform/state.h"

namespace tess::localplatform {

struct DeviceAuthorizationSettings {
  int expiresIn = 900;  // seconds a code stays valid
  int interval = 5;     // seconds the client should wait between polls
  // Base URL of the /device page; empty: taken from the request's Host header.
  std::string baseURL;
};

// Kept in the state under "deviceAuthorization", so that the command line (or a
// test) can shorten the times of a running server.
void configureDeviceAuthorization(State& s, const DeviceAuthorizationSettings& settings);

void registerDeviceAuthorizationRoutes(Router& r, State& s);

}  // namespace tess::localplatform
