// Managed services: databases and buckets that belong to an organization and are
// bound to applications. The engine catalogue, listing, creating and reading one,
// binding, the database mode and copy refresh of a binding, retiring and restoring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"

namespace tess::client {

struct Service {
  std::string Slug;
  std::string Organization;
  std::string Engine;  // kind:version
  std::string State;
  std::vector<std::string> Applications;
  std::optional<int64_t> UsageBytes;
  std::string FailureReason;
  std::string Warning;
  std::optional<std::string> RetiredAt;
  std::optional<std::string> RestorableUntil;
};

struct Engine {
  std::string Name;  // kind:version as create accepts it
  std::string Kind;
  std::string Version;
  std::string Status;
  bool Deprecated = false;
  bool Default = false;
};

struct Binding {
  std::string Service;
  std::string Application;
  std::vector<std::string> InjectedKeys;
  std::string SidecarService;
};

struct Unbinding {
  std::string Service;
  std::string Application;
  bool Unbound = false;
};

struct BindingMode {
  std::string Service;
  std::string Application;
  std::string DatabaseMode;
  int64_t CopiesDropped = 0;
};

struct CopyRefresh {
  std::string Service;
  std::string Application;
  std::string Deployment;
  bool Queued = false;
};

struct Destruction {
  std::string Service;
  bool Destroyed = false;
  std::vector<std::string> Applications;  // still bound, now cut off
};

struct Restoration : Service {
  bool Restored = false;
};

void from_json(const Json& j, Service& v);
void from_json(const Json& j, Engine& v);
void from_json(const Json& j, Binding& v);
void from_json(const Json& j, Unbinding& v);
void from_json(const Json& j, BindingMode& v);
void from_json(const Json& j, CopyRefresh& v);
void from_json(const Json& j, Destruction& v);
void from_json(const Json& j, Restoration& v);
void to_json(Json& j, const Service& v);
void to_json(Json& j, const Engine& v);

// base + "/cli/services/" + the slug as one path segment + suffix, then "org=" when
// an organization is given.
std::string servicePath(std::string_view base, std::string_view slug, std::string_view org,
                        std::string_view suffix = "");

// What RetiredServices fails with when the platform answered live services: it did
// not understand the query.
extern const base::Error errRetiredListingUnsupported;  // "the platform cannot list retired services"

// GET /cli/service-engines
base::Result<std::vector<Engine>> ServiceEngines(const Client& cl, const base::Context& ctx);
// GET url (?org=); org may be empty.
base::Result<std::vector<Service>> listServices(const Client& cl, const base::Context& ctx, const std::string& url,
                                                const std::string& org);
// GET /cli/services?retired=true (&org=).
base::Result<std::vector<Service>> RetiredServices(const Client& cl, const base::Context& ctx,
                                                   const std::string& org);
// GET /cli/services/{name} (?org=)
base::Result<Service> GetService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                 const std::string& org);
// POST /cli/services; an empty engine lets the platform choose its default.
base::Result<Service> CreateService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                    const std::string& engine, const std::string& org);

// POST /cli/services/{name}/bindings
base::Result<Binding> BindService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                  const std::string& app, const std::string& org);
// DELETE /cli/services/{name}/bindings/{app}
base::Result<Unbinding> UnbindService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                      const std::string& app, const std::string& org);
// PATCH /cli/services/{name}/bindings/{app}; the mode is passed through unchecked.
base::Result<BindingMode> SetBindingDatabaseMode(const Client& cl, const base::Context& ctx, const std::string& slug,
                                                 const std::string& app, const std::string& org,
                                                 const std::string& mode);
// POST /cli/services/{name}/bindings/{app}/refresh
base::Result<CopyRefresh> RefreshDatabaseCopy(const Client& cl, const base::Context& ctx, const std::string& slug,
                                              const std::string& app, const std::string& org,
                                              const std::string& deployment);
// DELETE /cli/services/{name} (?org=, &force=true)
base::Result<Destruction> DestroyService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                         const std::string& org, bool force);
// POST /cli/services/{name}/restore
base::Result<Restoration> RestoreService(const Client& cl, const base::Context& ctx, const std::string& slug,
                                         const std::string& org);

}  // namespace tess::client
