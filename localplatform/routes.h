// Route families. Each family registers its routes in its own file; registerRoutes
// calls them all once, before the server accepts its first connection.
#pragma once

#include <optional>
#include <string>

#include "localplatform/router.h"
#include "localplatform/script.h"
#include "localplatform/state.h"

namespace tess::localplatform {

void registerRoutes(Router& r, State& s, Script& sc);

void registerAdminRoutes(Router& r, State& s, Script& sc);
void registerAccountRoutes(Router& r, State& s);
void registerApplicationRoutes(Router& r, State& s);
void registerBundleRoutes(Router& r, State& s);
void registerTokenRoutes(Router& r, State& s);
void registerDeviceAuthorizationRoutes(Router& r, State& s);
void registerRevisionRoutes(Router& r, State& s);
void registerLogsRoutes(Router& r, State& s);
void registerExecRoutes(Router& r, State& s);
void registerServiceRoutes(Router& r, State& s);
void registerOverviewRoutes(Router& r, State& s);
void registerControlRoutes(Router& r, State& s);
void registerSyncRoutes(Router& r, State& s);
void registerHeldImagesRoutes(Router& r, State& s);
// Pages for a browser, signed in with the platform token as a cookie.
void registerOverviewPages(Router& r, State& s);
void registerRevisionPages(Router& r, State& s);
void registerTokenPages(Router& r, State& s);

// A revision's progress stream. The client's reader counts as a join (a rejoin
// starts with a snapshot) and may be given a test's script; a page's reader
// (`pageFrom`: frames it already shows) is neither.
void streamRevisionProgress(State& s, Request& req, Reply& rep, std::optional<size_t> pageFrom);

}  // namespace tess::localplatform
