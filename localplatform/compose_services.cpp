/*
 * Reads a compose document with yaml-cpp into a list of services, giving each its name, its image
 * when that is a scalar, whether a build key is present, and its container ports. Short and long
 * port entries both go through containerPort. yaml-cpp exceptions are turned into failures instead
 * of escaping.
 */
#include "localplatform/compose_services.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>

namespace tess::localplatform {

namespace {

// "8080:80/tcp", "127.0.0.1:8080:80", "80": the container port, or 0 for a range or
// something unreadable.
int containerPort(std::string s) {
  if (auto slash = s.find('/'); slash != std::string::npos) s.resize(slash);
  if (auto colon = s.rfind(':'); colon != std::string::npos) s = s.substr(colon + 1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  int p = std::atoi(s.c_str());
  return p > 0 && p < 65536 ? p : 0;
}

}  // namespace

base::Result<std::vector<ComposeService>> composeServices(const std::string& yaml) {
  YAML::Node doc;
  try {
    doc = YAML::Load(yaml);
  } catch (const YAML::Exception& e) {
    return base::failf("compose document is not YAML: {}", e.what());
  }
  if (!doc.IsMap() || !doc["services"] || !doc["services"].IsMap())
    return base::failf("compose document has no services mapping");
  std::vector<ComposeService> out;
  try {
    for (auto it : doc["services"]) {
      ComposeService s;
      s.name = it.first.as<std::string>();
      const YAML::Node& svc = it.second;
      // A service whose value is not a map is still listed, with only its name filled in.
      if (svc.IsMap()) {
        if (svc["image"] && svc["image"].IsScalar()) s.image = svc["image"].as<std::string>();
        s.built = static_cast<bool>(svc["build"]);
        if (svc["ports"] && svc["ports"].IsSequence()) {
          for (auto p : svc["ports"]) {
            int port = 0;
            if (p.IsScalar()) port = containerPort(p.as<std::string>());
            else if (p.IsMap() && p["target"]) port = containerPort(p["target"].as<std::string>());
            if (port > 0) s.ports.push_back(port);
          }
        }
      }
      out.push_back(std::move(s));
    }
  } catch (const YAML::Exception& e) {
    return base::failf("compose document: {}", e.what());
  }
  return out;
}

}  // namespace tess::localplatform
