/*
 * Asks the platform which of the given image and context hashes it already holds. It builds a JSON
 * body with both lists, POSTs it to the application's held-images path, and decodes the answer
 * into two sets. The status is checked before decoding, so a refusal becomes a wrapped API error
 * and never a decode error.
 */
#include "tessclient/client/held_images.h"

#include "json/json_field.h"
#include "net/body.h"
#include "tessclient/client/escape.h"

namespace tess::client {

base::Result<HeldSets> heldImages(const base::Context& ctx, const Client& cl, const std::string& app,
                                  const std::string& org, const std::vector<std::string>* images,
                                  const std::vector<std::string>* contexts) {
  auto list = [](const std::vector<std::string>* v) { return v ? json::Json(*v) : json::Json(nullptr); };
  json::Json body = json::Json::object();
  body["contexts"] = list(contexts);
  body["images"] = list(images);
  std::string path = "/cli/applications/" + pathEscape(app) + "/held-images";
  // An empty org leaves the query off entirely; the path alone names the application.
  if (!org.empty()) path += "?org=" + queryEscape(org);
  auto req = TESS_TRY(cl.newRequest(ctx, "POST", path, net::stringBody(body.dump())));
  net::setHeader(req.headers, "Content-Type", "application/json");
  // Staged images can make this wait behind large uploads on the same transport,
  // so it gets no overall time limit of its own, only one on silence.
  auto res = TESS_TRY(cl.quiet().send(std::move(req)));
  // The body is read with a limit of 1 << 20 bytes, and before the status check, so a refusal's
  // text can feed apiErrorFrom.
  auto text = TESS_TRY(res->readAll(1 << 20));
  if (res->status() < 200 || res->status() > 299)
    return base::fail(base::wrap(apiErrorFrom(res->status(), text).asError(), "held images lookup failed"));
  HeldSets out;
  auto decoded = json::decode(text, [&](const json::Json& j) {
    json::requireObject(j, "held images");
    json::readField(j, "images", out.images);
    json::readField(j, "contexts", out.contexts);
  });
  // Any failure raised inside the callback, such as an answer that is not an object, comes back
  // here under this one prefix.
  if (!decoded) return base::failf("decode held images response: {}", decoded.error().text());
  return out;
}

}  // namespace tess::client
