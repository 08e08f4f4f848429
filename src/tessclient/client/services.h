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
  std::string slug;
  std::string organization;
  std::string engine;  // kind:version
  std::string state;
  std::vector<std::string> applications;
  std::optional<int64_t> usageBytes;
  std::string failureReason;
  std::string warning;
  std::optional<std::string> retiredAt;
  std::optional<std::string> restorableUntil;
};

struct Engine {
  std::string name;  // kind:version as create accepts it
  std::string kind;
  std::string version;
  std::string status;
  bool deprecated = false;
  bool isDefault = false;
};

struct Binding {
  std::string service;
  std::string application;
  std::vector<std::string> injectedKeys;
  std::string sidecarService;
};

struct Unbinding {
  std::string service;
  std::string application;
  bool unbound = false;
};

struct BindingMode {
  std::string service;
  std::string application;
  std::string databaseMode;
  int64_t copiesDropped = 0;
};

struct CopyRefresh {
  std::string service;
  std::string application;
  std::string deployment;
  bool queued = false;
};

struct Destruction {
  std::string service;
  bool destroyed = false;
  std::vector<std::string> applications;  // still bound, now cut off
};

struct Restoration : Service {
  bool restored = false;
};

void from_json(const json::Json& j, Service& v);
void from_json(const json::Json& j, Engine& v);
void from_json(const json::Json& j, Binding& v);
void from_json(const json::Json& j, Unbinding& v);
void from_json(const json::Json& j, BindingMode& v);
void from_json(const json::Json& j, CopyRefresh& v);
void from_json(const json::Json& j, Destruction& v);
void from_json(const json::Json& j, Restoration& v);
void to_json(json::Json& j, const Service& v);
void to_json(json::Json& j, const Engine& v);

// base + "/cli/services/" + the slug as one path segment + suffix, then "org=" when
// an organization is given.
std::string servicePath(std::string_view base, std::string_view slug, std::string_view org,
                        std::string_view suffix = "");

// What RetiredServices fails with when the platform answered live services: it did
// not understand the query.
extern const base::Error errRetiredListingUnsupported;  // "the platform cannot list retired services"

// GET /cli/service-engines
base::Result<std::vector<Engine>> serviceEngines(const base::Context& ctx, const Client& cl);
// GET url (?org=); org may be empty.
base::Result<std::vector<Service>> listServices(const base::Context& ctx, const Client& cl, const std::string& url,
                                                const std::string& org);
// GET /cli/services?retired=true (&org=).
base::Result<std::vector<Service>> retiredServices(const base::Context& ctx, const Client& cl,
                                                   const std::string& org);
// GET /cli/services/{name} (?org=)
base::Result<Service> getService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                 const std::string& org);
// POST /cli/services; an empty engine lets the platform choose its default.
base::Result<Service> createService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                    const std::string& engine, const std::string& org);

// POST /cli/services/{name}/bindings
base::Result<Binding> bindService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                  const std::string& app, const std::string& org);
// DELETE /cli/services/{name}/bindings/{app}
base::Result<Unbinding> unbindService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                      const std::string& app, const std::string& org);
// PATCH /cli/services/{name}/bindings/{app}; the mode is passed through unchecked.
base::Result<BindingMode> setBindingDatabaseMode(const base::Context& ctx, const Client& cl, const std::string& slug,
                                                 const std::string& app, const std::string& org,
                                                 const std::string& mode);
// POST /cli/services/{name}/bindings/{app}/refresh
base::Result<CopyRefresh> refreshDatabaseCopy(const base::Context& ctx, const Client& cl, const std::string& slug,
                                              const std::string& app, const std::string& org,
                                              const std::string& deployment);
// DELETE /cli/services/{name} (?org=, &force=true)
base::Result<Destruction> destroyService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                         const std::string& org, bool force);
// POST /cli/services/{name}/restore
base::Result<Restoration> restoreService(const base::Context& ctx, const Client& cl, const std::string& slug,
                                         const std::string& org);

}  // namespace tess::client
