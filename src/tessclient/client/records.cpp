#include "tessclient/client/records.h"

#include "tessclient/client/json_field.h"

namespace tess::client {

std::vector<std::string> Application::deploymentNames() const {
  std::vector<std::string> names;
  names.reserve(deployments.size());
  for (auto& d : deployments) names.push_back(d.name);
  return names;
}

bool Application::hasDeployment(const std::string& name) const {
  for (auto& d : deployments)
    if (d.name == name) return true;
  return false;
}

const std::string& Identity::name() const { return displayName.empty() ? username : displayName; }

void from_json(const Json& j, DeploymentStatus& v) {
  if (!j.is_string()) throw DecodeError(fmt::format("status must be a string, not {}", j.type_name()));
  v.word = j.get<std::string>();
}

void from_json(const Json& j, Failure& v) {
  requireObject(j, "failure");
  readField(j, "reference", v.reference);
  readField(j, "url", v.url);
}

void from_json(const Json& j, DeploymentDatabase& v) {
  requireObject(j, "database");
  readField(j, "service", v.service);
  readField(j, "kind", v.kind);
  readField(j, "copiedAt", v.copiedAt);
  readField(j, "sizeBytes", v.sizeBytes);
  readField(j, "source", v.source);
  readField(j, "made", v.made);
}

void from_json(const Json& j, Deployment& v) {
  requireObject(j, "deployment");
  readField(j, "id", v.id);
  readField(j, "name", v.name);
  readField(j, "status", v.status);
  readField(j, "sequence", v.sequence);
  readField(j, "statusReason", v.statusReason);
  readField(j, "running", v.running);
  readField(j, "activatable", v.activatable);
  readField(j, "failure", v.failure);
  readField(j, "databases", v.databases);
  readField(j, "protection", v.protection);
}

void from_json(const Json& j, Protection& v) {
  requireObject(j, "protection");
  readField(j, "mode", v.mode);
  readField(j, "hasCredential", v.hasCredential);
}

void from_json(const Json& j, Application& v) {
  requireObject(j, "application");
  readField(j, "slug", v.slug);
  readField(j, "name", v.name);
  readField(j, "organization", v.organization);
  readField(j, "isolationLevel", v.isolationLevel);
  readField(j, "currentSequence", v.currentSeq);
  readField(j, "url", v.url);
  readField(j, "deployments", v.deployments);
  readField(j, "protection", v.protection);
}

void from_json(const Json& j, Revision& v) {
  requireObject(j, "revision");
  readField(j, "id", v.id);
  readField(j, "name", v.name);
  readField(j, "sequence", v.sequence);
  readField(j, "status", v.status);
  readField(j, "statusReason", v.statusReason);
  readField(j, "supersededBy", v.supersededBy);
  readField(j, "running", v.running);
  readField(j, "url", v.url);
  readField(j, "failure", v.failure);
}

void from_json(const Json& j, Endpoint& v) {
  requireObject(j, "endpoint");
  readField(j, "service", v.service);
  readField(j, "protocol", v.protocol);
  readField(j, "host", v.host);
  readField(j, "port", v.port);
  readField(j, "targetPort", v.targetPort);
  readField(j, "assigned", v.assigned);
  readField(j, "edgeRouted", v.edgeRouted);
  readField(j, "url", v.url);
  readField(j, "hostUnknownReason", v.hostUnknownReason);
}

void from_json(const Json& j, Organization& v) {
  requireObject(j, "organization");
  readField(j, "slug", v.slug);
  readField(j, "name", v.name);
  readField(j, "role", v.role);
  readField(j, "canCreateApplications", v.canCreate);
}

void from_json(const Json& j, Identity& v) {
  requireObject(j, "identity");
  readField(j, "username", v.username);
  readField(j, "email", v.email);
  readField(j, "displayName", v.displayName);
  readField(j, "tokenLabel", v.tokenLabel);
}

void to_json(Json& j, const DeploymentStatus& v) { j = v.word; }

void to_json(Json& j, const Failure& v) { j = Json{{"reference", v.reference}, {"url", v.url}}; }

void to_json(Json& j, const DeploymentDatabase& v) {
  j = Json{{"service", v.service},
           {"kind", v.kind},
           {"copiedAt", v.copiedAt},
           {"sizeBytes", v.sizeBytes},
           {"source", v.source},
           {"made", v.made}};
}

void to_json(Json& j, const Protection& v) { j = Json{{"mode", v.mode}, {"hasCredential", v.hasCredential}}; }

void to_json(Json& j, const Deployment& v) {
  j = Json{{"id", v.id},
           {"name", v.name},
           {"status", v.status},
           {"sequence", v.sequence},
           {"statusReason", v.statusReason},
           {"running", v.running},
           {"activatable", v.activatable},
           {"failure", orNull(v.failure)},
           {"databases", v.databases}};
  if (v.protection) j["protection"] = *v.protection;
}

void to_json(Json& j, const Application& v) {
  j = Json{{"slug", v.slug},
           {"name", v.name},
           {"organization", v.organization},
           {"isolationLevel", v.isolationLevel},
           {"currentSequence", orNull(v.currentSeq)},
           {"url", v.url},
           {"deployments", v.deployments},
           {"protection", v.protection}};
}

void to_json(Json& j, const Organization& v) {
  j = Json{{"slug", v.slug}, {"name", v.name}, {"role", v.role}, {"canCreateApplications", v.canCreate}};
}

void to_json(Json& j, const Identity& v) {
  j = Json{{"username", v.username}, {"email", v.email}, {"displayName", v.displayName}, {"tokenLabel", v.tokenLabel}};
}

}  // namespace tess::client
