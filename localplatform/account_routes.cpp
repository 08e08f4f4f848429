// The account behind a token and the organizations it belongs to.
#include "localplatform/routes.h"

namespace tess::localplatform {

void registerAccountRoutes(Router& r, State& s) {
  r.add("GET", "/cli/me", [&s](Request& req, Reply& rep) {
    Json a = s.account(req.username);
    // A token whose account record is gone gets 401 rather than a profile of empty strings;
    // missing fields of an existing account read as empty.
    if (a.is_null()) return sendError(rep, 401, "the account of this token no longer exists");
    sendJSON(rep, 200,
             Json{{"username", a.value("username", "")},
                  {"email", a.value("email", "")},
                  {"displayName", a.value("displayName", "")},
                  {"tokenLabel", req.tokenLabel}});
  });

  r.add("GET", "/cli/organizations", [&s](Request& req, Reply& rep) {
    Json orgs = s.read([&](const Json& doc) {
      Json out = Json::array();
      // One entry per membership of the caller and per organization with that slug: a membership
      // whose organization is missing yields nothing, and the role and canCreateApplications
      // (default false) come from the membership, not the organization.
      for (auto& m : doc.value("memberships", Json::array())) {
        if (m.value("username", "") != req.username) continue;
        std::string slug = m.value("organization", "");
        for (auto& o : doc.value("organizations", Json::array()))
          if (o.value("slug", "") == slug)
            out.push_back({{"slug", slug},
                           {"name", o.value("name", "")},
                           {"role", m.value("role", "")},
                           {"canCreateApplications", m.value("canCreateApplications", false)}});
      }
      return out;
    });
    sendJSON(rep, 200, Json{{"organizations", orgs}});
  });
}

}  // namespace tess::localplatform
