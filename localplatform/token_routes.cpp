// The account's own API tokens: mint, list, revoke.
#include <fmt/format.h>

#include "localplatform/routes.h"
#include "localplatform/token_records.h"

namespace tess::localplatform {

namespace {

void answerError(Reply& rep, const base::Error& e) {
  // Without an `HTTPStatus` payload, the error is answered as 500.
  auto* status = e.find<HTTPStatus>();
  sendError(rep, status ? status->code : 500, e.text());
}

}  // namespace

void registerTokenRoutes(Router& r, State& s) {
  r.add("POST", "/cli/tokens", [&s](Request& req, Reply& rep) {
    auto body = parseJSONBody(req, rep);
    // When parsing yields nothing, the handler returns without sending anything more.
    if (!body) return;
    if (!body->is_object()) return sendError(rep, 400, "request body must be a JSON object");
    TokenRequest t;
    // The owner always comes from the authenticated request, never from the body.
    t.username = req.username;
    // `value` throws when a key is present with the wrong type, for example a string "ttl_days";
    // that is answered as 400.
    try {
      t.label = body->value("label", "");
      t.organization = body->value("organization", "");
      t.application = body->value("application", "");
      t.unscoped = body->value("unscoped", false);
      t.ttlDays = body->value("ttl_days", 0);
    } catch (const nlohmann::json::exception&) {
      return sendError(rep, 400, "label, organization and application are strings, unscoped a boolean, "
                                 "ttl_days a whole number");
    }
    auto minted = mintToken(s, t);
    if (!minted) return answerError(rep, minted.error());
    sendJSON(rep, 201, *minted);
  });

  r.add("GET", "/cli/tokens", [&s](Request& req, Reply& rep) {
    Json tokens = s.read([&](const Json& doc) {
      Json out = Json::array();
      // Each record is copied, so erasing "username" leaves the state untouched. Revoked and
      // expired tokens are still listed.
      for (auto t : doc.value("apiTokens", Json::array())) {
        if (t.value("username", "") != req.username) continue;
        t.erase("username");
        out.push_back(std::move(t));
      }
      return out;
    });
    sendJSON(rep, 200, Json{{"tokens", tokens}});
  });

  r.add("DELETE", "/cli/tokens/{id}", [&s](Request& req, Reply& rep) {
    const std::string& id = req.params["id"];
    bool found = false;
    auto saved = s.write([&](Json& doc) {
      for (auto& t : doc["apiTokens"]) {
        // Only the caller's own record can match, so another user's id gets 404.
        if (t.value("id", "") != id || t.value("username", "") != req.username) continue;
        found = true;
        // Revoking twice keeps the first timestamp.
        if (!t.contains("revokedAt")) t["revokedAt"] = nowRFC3339();
      }
      if (!found) return;
      // Authentication stops accepting the secret at once.
      auto& auth = doc["tokens"];
      // Dropping the hash entry is what makes `tokenOwner` refuse the secret; the "apiTokens"
      // record stays as history.
      for (auto it = auth.begin(); it != auth.end();)
        it = (*it).value("id", "") == id ? auth.erase(it) : it + 1;
    });
    // `found` is checked first, so an unknown id gives 404 even if the save failed.
    if (!found) return sendError(rep, 404, fmt::format("no token \"{}\"", id));
    if (!saved) return sendError(rep, 500, saved.error().text());
    sendJSON(rep, 200, Json{{"revoked", id}});
  });
}

}  // namespace tess::localplatform
