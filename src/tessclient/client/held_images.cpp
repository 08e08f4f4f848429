#include "tessclient/client/held_images.h"

#include "net/body.h"
#include "tessclient/client/escape.h"
#include "tessclient/client/json_field.h"

namespace tess::client {

base::Result<HeldSets> heldImages(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& org, const std::vector<std::string>* images,
                                  const std::vector<std::string>* contexts) {
  auto list = [](const std::vector<std::string>* v) { return v ? Json(*v) : Json(nullptr); };
  Json body = Json::object();
  body["contexts"] = list(contexts);
  body["images"] = list(images);
  std::string path = "/cli/applications/" + pathEscape(app) + "/held-images";
  if (!org.empty()) path += "?org=" + queryEscape(org);
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", path, net::stringBody(body.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  // Staged images can make this wait behind large uploads on the same transport,
  // so it gets no overall time limit of its own, only one on silence.
  auto res = TESS_TRY(cl.quiet().send(std::move(req)));
  auto text = TESS_TRY(res->readAll(1 << 20));
  if (res->status() < 200 || res->status() > 299)
    return base::fail(base::wrap(apiErrorFrom(res->status(), text).asError(), "held images lookup failed"));
  auto j = Json::parse(text, nullptr, false);
  HeldSets out;
  auto take = [&](const char* key, std::set<std::string>& into) -> bool {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (auto& v : *it) {
      if (!v.is_string()) return false;
      into.insert(v.get<std::string>());
    }
    return true;
  };
  if (!j.is_object() || !take("images", out.images) || !take("contexts", out.contexts))
    return base::failf("decode held images response: not the expected JSON object");
  return out;
}

}  // namespace tess::client
