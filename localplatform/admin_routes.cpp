// The admin API tests use to steer the server: scripted faults and the request log.
// Only a loopback peer holding the bootstrap token reaches it.
#include "localplatform/routes.h"

namespace tess::localplatform {

void registerAdminRoutes(Router& r, State&, Script& sc) {
  r.add(
      "POST", "/_admin/faults",
      [&sc](Request& req, Reply& rep) {
        auto j = parseJSONBody(req, rep);
        if (!j) return;
        auto f = faultFromJSON(*j);
        if (!f) return sendError(rep, 400, f.error().text());
        sc.add(std::move(*f));
        rep.send(204, {}, "");
      },
      Access::Admin);
  r.add(
      "DELETE", "/_admin/faults",
      [&sc](Request&, Reply& rep) {
        sc.clear();
        rep.send(204, {}, "");
      },
      Access::Admin);
  r.add(
      "GET", "/_admin/requests",
      [&sc](Request&, Reply& rep) {
        Json out = Json::array();
        for (auto& l : sc.requests()) {
          Json h = Json::object();
          for (auto& [k, v] : l.headers) h[k] = v;
          out.push_back({{"method", l.method}, {"target", l.target}, {"headers", h}, {"body", l.body}});
        }
        sendJSON(rep, 200, Json{{"requests", out}});
      },
      Access::Admin);
  r.add(
      "DELETE", "/_admin/requests",
      [&sc](Request&, Reply& rep) {
        sc.clearRequests();
        rep.send(204, {}, "");
      },
      Access::Admin);
}

}  // namespace tess::localplatform
