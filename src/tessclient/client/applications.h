// The pre-upload checks' endpoints: one application, the user's organizations,
// creating an application, and the adoption preview of a compose document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "tessclient/client/client.h"
#include "tessclient/client/records.h"

namespace tess::client {

struct ReplaceableService {
  std::string service;
  std::string engine;
  bool adoptable = false;
  std::optional<std::string> reason;
};

struct AdoptionBinding {
  std::string service;
  std::string sidecar;
  std::string engine;
};

// Which services the platform would replace by managed ones.
struct AdoptionPreview {
  std::string adoption;  // "off", "auto", or a word the client does not act on
  std::vector<ReplaceableService> replaceable;
  std::vector<AdoptionBinding> bindings;
  std::vector<std::string> collisions;
};

void from_json(const json::Json& j, ReplaceableService& v);
void from_json(const json::Json& j, AdoptionBinding& v);
void from_json(const json::Json& j, AdoptionPreview& v);

// GET /cli/applications/{app} (?org=); org may be empty.
base::Result<Application> getApplication(const base::Context& ctx, const Client& cl, const std::string& app,
                                         const std::string& org);
// GET /cli/organizations
base::Result<std::vector<Organization>> organizations(const base::Context& ctx, const Client& cl);
// POST /cli/applications; isolationLevel is sent only when non-empty.
base::Result<Application> createApplicationWithIsolation(const base::Context& ctx, const Client& cl,
                                                         const std::string& slug, const std::string& name,
                                                         const std::string& organization,
                                                         const std::string& isolationLevel);
// POST /cli/applications/{app}/adoption-preview (?org=) with the compose document.
base::Result<AdoptionPreview> previewAdoption(const base::Context& ctx, const Client& cl, const std::string& app,
                                              const std::string& org, const std::string& compose);

}  // namespace tess::client
