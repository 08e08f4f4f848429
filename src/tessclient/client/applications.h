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
  std::string Service;
  std::string Engine;
  bool Adoptable = false;
  std::optional<std::string> Reason;
};

struct AdoptionBinding {
  std::string Service;
  std::string Sidecar;
  std::string Engine;
};

// Which services the platform would replace by managed ones.
struct AdoptionPreview {
  std::string Adoption;  // "off", "auto", or a word the client does not act on
  std::vector<ReplaceableService> Replaceable;
  std::vector<AdoptionBinding> Bindings;
  std::vector<std::string> Collisions;
};

void from_json(const Json& j, ReplaceableService& v);
void from_json(const Json& j, AdoptionBinding& v);
void from_json(const Json& j, AdoptionPreview& v);

// GET /cli/applications/{app} (?org=); org may be empty.
base::Result<Application> GetApplication(const Client& cl, const base::Context& ctx, const std::string& app,
                                         const std::string& org);
// GET /cli/organizations
base::Result<std::vector<Organization>> Organizations(const Client& cl, const base::Context& ctx);
// POST /cli/applications; isolationLevel is sent only when non-empty.
base::Result<Application> CreateApplicationWithIsolation(const Client& cl, const base::Context& ctx,
                                                         const std::string& slug, const std::string& name,
                                                         const std::string& organization,
                                                         const std::string& isolationLevel);
// POST /cli/applications/{app}/adoption-preview (?org=) with the compose document.
base::Result<AdoptionPreview> PreviewAdoption(const Client& cl, const base::Context& ctx, const std::string& app,
                                              const std::string& org, const std::string& compose);

}  // namespace tess::client
