/*
 * Runs each route family's registration once, in a fixed order. Router::find returns the first
 * route that fits, so a route added earlier wins over a later one with the same method and
 * pattern.
 */
#include "localplatform/routes.h"

namespace tess::localplatform {

void registerRoutes(Router& r, State& s, Script& sc) {
  registerAdminRoutes(r, s, sc);
  registerAccountRoutes(r, s);
  registerApplicationRoutes(r, s);
  registerBundleRoutes(r, s);
  registerTokenRoutes(r, s);
  registerDeviceAuthorizationRoutes(r, s);
  registerRevisionRoutes(r, s);
  registerLogsRoutes(r, s);
  registerExecRoutes(r, s);
  registerServiceRoutes(r, s);
  registerOverviewRoutes(r, s);
  registerControlRoutes(r, s);
  registerSyncRoutes(r, s);
  registerHeldImagesRoutes(r, s);
  registerOverviewPages(r, s);
  registerRevisionPages(r, s);
  registerTokenPages(r, s);
}

}  // namespace tess::localplatform
