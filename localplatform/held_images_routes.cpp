// Which image and context archives the platform already holds, by the SHA-256 of
// their tar streams. Every image or image-context archive a bundle upload carried
// is held from then on.
#include <set>

#include "localplatform/applications.h"
#include "localplatform/routes.h"

namespace tess::localplatform {

namespace {

// The strings of a list the body gives (null or absent: none); none when malformed.
std::optional<std::vector<std::string>> stringList(const nlohmann::json& body, const char* key) {
  std::vector<std::string> out;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return out;
  if (!it->is_array()) return std::nullopt;
  for (auto& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

void heldImages(State& s, Request& req, Reply& rep) {
  std::string org = req.queryValue("org").value_or("");
  auto app = s.read([&](const Json& doc) { return lookupApplication(doc, req.username, req.params["app"], org); });
  if (!app) return sendJSON(rep, app.error().status, app.error().body);
  auto body = parseJSONBody(req, rep);
  if (!body) return;
  if (!body->is_object()) return sendError(rep, 400, "expected a JSON object with \"images\" and \"contexts\"");
  auto images = stringList(*body, "images");
  auto contexts = stringList(*body, "contexts");
  if (!images || !contexts) return sendError(rep, 400, "\"images\" and \"contexts\" must be lists of strings");
  auto held = s.read([](const Json& doc) {
    std::set<std::string> out;
    for (auto& d : doc.value("heldImages", Json::array()))
      if (d.is_string()) out.insert(d.get<std::string>());
    return out;
  });
  auto pick = [&](const std::vector<std::string>& asked) {
    Json out = Json::array();
    for (auto& h : asked)
      if (held.contains(h)) out.push_back(h);
    return out;
  };
  sendJSON(rep, 200, Json{{"images", pick(*images)}, {"contexts", pick(*contexts)}});
}

}  // namespace

void registerHeldImagesRoutes(Router& r, State& s) {
  r.add("POST", "/cli/applications/{app}/held-images", [&s](Request& req, Reply& rep) { heldImages(s, req, rep); });
}

}  // namespace tess::localplatform
