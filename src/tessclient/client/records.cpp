/*
 * JSON decoding and encoding for the platform records, plus two lookups on an application's
 * deployments and an identity's display name. Each from_json first demands an object, naming the
 * record, and then reads each key with readField into its member; each to_json writes the same
 * keys back. Optional fields are written in two ways: a deployment's failure and an application's
 * currentSequence go through orNull, while a deployment's protection is left out entirely when
 * absent.
 */
#include "tessclient/client/records.h"

#include "json/json_field.h"

namespace tess::client {

// Names come in the order the platform listed the deployments; duplicates are kept.
std::vector<std::string> Application::deploymentNames() const {
  std::vector<std::string> names;
  names.reserve(deployments.size());
  for (auto& d : deployments) names.push_back(d.name);
  return names;
}

// Linear scan that stops at the first match; an empty deployment list always gives false.
bool Application::hasDeployment(const std::string& name) const {
  for (auto& d : deployments)
    if (d.name == name) return true;
  return false;
}

// Returns a reference into this identity, so the result must not outlive the object.
const std::string& Identity::name() const { return displayName.empty() ? username : displayName; }

// A status is read as a bare value, not an object, so any word, known or not, lands in word
// unchanged.
void from_json(const json::Json& j, DeploymentStatus& v) {
  json::readValue(j, v.word);
}

void from_json(const json::Json& j, Failure& v) {
  json::requireObject(j, "failure");
  json::readField(j, "reference", v.reference);
  json::readField(j, "url", v.url);
}

void from_json(const json::Json& j, DeploymentDatabase& v) {
  json::requireObject(j, "database");
  json::readField(j, "service", v.service);
  json::readField(j, "kind", v.kind);
  json::readField(j, "copiedAt", v.copiedAt);
  json::readField(j, "sizeBytes", v.sizeBytes);
  json::readField(j, "source", v.source);
  json::readField(j, "made", v.made);
}

void from_json(const json::Json& j, Deployment& v) {
  json::requireObject(j, "deployment");
  json::readField(j, "id", v.id);
  json::readField(j, "name", v.name);
  json::readField(j, "status", v.status);
  json::readField(j, "sequence", v.sequence);
  json::readField(j, "statusReason", v.statusReason);
  json::readField(j, "running", v.running);
  json::readField(j, "activatable", v.activatable);
  json::readField(j, "failure", v.failure);
  json::readField(j, "databases", v.databases);
  json::readField(j, "protection", v.protection);
}

void from_json(const json::Json& j, Protection& v) {
  json::requireObject(j, "protection");
  json::readField(j, "mode", v.mode);
  json::readField(j, "hasCredential", v.hasCredential);
}

void from_json(const json::Json& j, Application& v) {
  json::requireObject(j, "application");
  json::readField(j, "slug", v.slug);
  json::readField(j, "name", v.name);
  json::readField(j, "organization", v.organization);
  json::readField(j, "isolationLevel", v.isolationLevel);
  // The JSON key is currentSequence while the member is currentSeq; absent and null both leave it
  // empty, while 0 is kept as a value.
  json::readField(j, "currentSequence", v.currentSeq);
  json::readField(j, "url", v.url);
  json::readField(j, "deployments", v.deployments);
  json::readField(j, "protection", v.protection);
}

void from_json(const json::Json& j, Revision& v) {
  json::requireObject(j, "revision");
  json::readField(j, "id", v.id);
  json::readField(j, "name", v.name);
  json::readField(j, "sequence", v.sequence);
  json::readField(j, "status", v.status);
  json::readField(j, "statusReason", v.statusReason);
  // Optional, so a revision that was never superseded keeps it empty.
  json::readField(j, "supersededBy", v.supersededBy);
  json::readField(j, "running", v.running);
  json::readField(j, "url", v.url);
  json::readField(j, "failure", v.failure);
}

void from_json(const json::Json& j, Endpoint& v) {
  json::requireObject(j, "endpoint");
  json::readField(j, "service", v.service);
  json::readField(j, "protocol", v.protocol);
  json::readField(j, "host", v.host);
  json::readField(j, "port", v.port);
  json::readField(j, "targetPort", v.targetPort);
  json::readField(j, "assigned", v.assigned);
  json::readField(j, "edgeRouted", v.edgeRouted);
  json::readField(j, "url", v.url);
  json::readField(j, "hostUnknownReason", v.hostUnknownReason);
}

void from_json(const json::Json& j, Organization& v) {
  json::requireObject(j, "organization");
  json::readField(j, "slug", v.slug);
  json::readField(j, "name", v.name);
  json::readField(j, "role", v.role);
  // The key canCreateApplications maps onto the shorter member canCreate, and to_json maps it
  // back.
  json::readField(j, "canCreateApplications", v.canCreate);
}

void from_json(const json::Json& j, Identity& v) {
  json::requireObject(j, "identity");
  json::readField(j, "username", v.username);
  json::readField(j, "email", v.email);
  json::readField(j, "displayName", v.displayName);
  json::readField(j, "tokenLabel", v.tokenLabel);
}

// Written back as a bare string, matching how from_json reads it.
void to_json(json::Json& j, const DeploymentStatus& v) { j = v.word; }

void to_json(json::Json& j, const Failure& v) { j = json::Json{{"reference", v.reference}, {"url", v.url}}; }

void to_json(json::Json& j, const DeploymentDatabase& v) {
  j = json::Json{{"service", v.service},
           {"kind", v.kind},
           {"copiedAt", v.copiedAt},
           {"sizeBytes", v.sizeBytes},
           {"source", v.source},
           {"made", v.made}};
}

void to_json(json::Json& j, const Protection& v) { j = json::Json{{"mode", v.mode}, {"hasCredential", v.hasCredential}}; }

void to_json(json::Json& j, const Deployment& v) {
  j = json::Json{{"id", v.id},
           {"name", v.name},
           {"status", v.status},
           {"sequence", v.sequence},
           {"statusReason", v.statusReason},
           {"running", v.running},
           {"activatable", v.activatable},
           {"failure", json::orNull(v.failure)},
           {"databases", v.databases}};
  // An absent protection leaves the key out entirely, unlike failure, which is written through
  // orNull.
  if (v.protection) j["protection"] = *v.protection;
}

// protection is always written here because an application's protection is not optional.
void to_json(json::Json& j, const Application& v) {
  j = json::Json{{"slug", v.slug},
           {"name", v.name},
           {"organization", v.organization},
           {"isolationLevel", v.isolationLevel},
           {"currentSequence", json::orNull(v.currentSeq)},
           {"url", v.url},
           {"deployments", v.deployments},
           {"protection", v.protection}};
}

void to_json(json::Json& j, const Organization& v) {
  j = json::Json{{"slug", v.slug}, {"name", v.name}, {"role", v.role}, {"canCreateApplications", v.canCreate}};
}

void to_json(json::Json& j, const Identity& v) {
  j = json::Json{{"username", v.username}, {"email", v.email}, {"displayName", v.displayName}, {"tokenLabel", v.tokenLabel}};
}

}  // namespace tess::client
