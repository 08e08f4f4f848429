#include "tessclient/client/records.h"

namespace tess::client {

std::vector<std::string> Application::DeploymentNames() const {
  std::vector<std::string> names;
  names.reserve(Deployments.size());
  for (auto& d : Deployments) names.push_back(d.Name);
  return names;
}

bool Application::HasDeployment(const std::string& name) const {
  for (auto& d : Deployments)
    if (d.Name == name) return true;
  return false;
}

const std::string& Identity::Name() const { return DisplayName.empty() ? Username : DisplayName; }

void from_json(const Json& j, DeploymentStatus& v) {
  if (!j.is_string()) throw DecodeError(fmt::format("status must be a string, not {}", j.type_name()));
  v.word = j.get<std::string>();
}

void from_json(const Json& j, Failure& v) {
  requireObject(j, "failure");
  readField(j, "reference", v.Reference);
  readField(j, "url", v.URL);
}

void from_json(const Json& j, DeploymentDatabase& v) {
  requireObject(j, "database");
  readField(j, "service", v.Service);
  readField(j, "kind", v.Kind);
  readField(j, "copiedAt", v.CopiedAt);
  readField(j, "sizeBytes", v.SizeBytes);
  readField(j, "source", v.Source);
  readField(j, "made", v.Made);
}

void from_json(const Json& j, Deployment& v) {
  requireObject(j, "deployment");
  readField(j, "id", v.ID);
  readField(j, "name", v.Name);
  readField(j, "status", v.Status);
  readField(j, "sequence", v.Sequence);
  readField(j, "statusReason", v.StatusReason);
  readField(j, "running", v.Running);
  readField(j, "activatable", v.Activatable);
  readField(j, "failure", v.Failure);
  readField(j, "databases", v.Databases);
}

void from_json(const Json& j, Protection& v) {
  requireObject(j, "protection");
  readField(j, "mode", v.Mode);
  readField(j, "hasCredential", v.HasCredential);
}

void from_json(const Json& j, Application& v) {
  requireObject(j, "application");
  readField(j, "slug", v.Slug);
  readField(j, "name", v.Name);
  readField(j, "organization", v.Organization);
  readField(j, "isolationLevel", v.IsolationLevel);
  readField(j, "currentSequence", v.CurrentSeq);
  readField(j, "url", v.URL);
  readField(j, "deployments", v.Deployments);
  readField(j, "protection", v.Protection);
}

void from_json(const Json& j, Revision& v) {
  requireObject(j, "revision");
  readField(j, "id", v.ID);
  readField(j, "name", v.Name);
  readField(j, "sequence", v.Sequence);
  readField(j, "status", v.Status);
  readField(j, "statusReason", v.StatusReason);
  readField(j, "supersededBy", v.SupersededBy);
  readField(j, "running", v.Running);
  readField(j, "url", v.URL);
  readField(j, "failure", v.Failure);
}

void from_json(const Json& j, Endpoint& v) {
  requireObject(j, "endpoint");
  readField(j, "service", v.Service);
  readField(j, "protocol", v.Protocol);
  readField(j, "host", v.Host);
  readField(j, "port", v.Port);
  readField(j, "targetPort", v.TargetPort);
  readField(j, "assigned", v.Assigned);
  readField(j, "edgeRouted", v.EdgeRouted);
  readField(j, "url", v.URL);
  readField(j, "hostUnknownReason", v.HostUnknownReason);
}

void from_json(const Json& j, Organization& v) {
  requireObject(j, "organization");
  readField(j, "slug", v.Slug);
  readField(j, "name", v.Name);
  readField(j, "role", v.Role);
  readField(j, "canCreateApplications", v.CanCreate);
}

void from_json(const Json& j, Identity& v) {
  requireObject(j, "identity");
  readField(j, "username", v.Username);
  readField(j, "email", v.Email);
  readField(j, "displayName", v.DisplayName);
  readField(j, "tokenLabel", v.TokenLabel);
}

void to_json(Json& j, const DeploymentStatus& v) { j = v.word; }

void to_json(Json& j, const Failure& v) { j = Json{{"reference", v.Reference}, {"url", v.URL}}; }

void to_json(Json& j, const DeploymentDatabase& v) {
  j = Json{{"service", v.Service},
           {"kind", v.Kind},
           {"copiedAt", v.CopiedAt},
           {"sizeBytes", v.SizeBytes},
           {"source", v.Source},
           {"made", v.Made}};
}

void to_json(Json& j, const Deployment& v) {
  j = Json{{"id", v.ID},
           {"name", v.Name},
           {"status", v.Status},
           {"sequence", v.Sequence},
           {"statusReason", v.StatusReason},
           {"running", v.Running},
           {"activatable", v.Activatable},
           {"failure", orNull(v.Failure)},
           {"databases", v.Databases}};
}

void to_json(Json& j, const Protection& v) { j = Json{{"mode", v.Mode}, {"hasCredential", v.HasCredential}}; }

void to_json(Json& j, const Application& v) {
  j = Json{{"slug", v.Slug},
           {"name", v.Name},
           {"organization", v.Organization},
           {"isolationLevel", v.IsolationLevel},
           {"currentSequence", orNull(v.CurrentSeq)},
           {"url", v.URL},
           {"deployments", v.Deployments},
           {"protection", v.Protection}};
}

void to_json(Json& j, const Organization& v) {
  j = Json{{"slug", v.Slug}, {"name", v.Name}, {"role", v.Role}, {"canCreateApplications", v.CanCreate}};
}

void to_json(Json& j, const Identity& v) {
  j = Json{{"username", v.Username}, {"email", v.Email}, {"displayName", v.DisplayName}, {"tokenLabel", v.TokenLabel}};
}

}  // namespace tess::client
