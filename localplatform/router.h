// Routes: a method and a path pattern whose "{name}" segments capture one decoded
// path segment each (so an encoded slash stays inside its name). Each route says who
// may call it; the server checks that before the handler runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "localplatform/request.h"

namespace tess::localplatform {

enum class Access {
  Public,  // no token (device authorization, install manifests)
  Bearer,  // a valid API token
  Page,    // a valid API token as the page cookie (a first visit with ?token= sets it)
  Admin,   // a loopback peer with the server's bootstrap token
};

using Handler = std::function<void(Request&, Reply&)>;

class Router {
public:
  void add(std::string method, std::string pattern, Handler h, Access access = Access::Bearer);

  struct Match {
    const Handler* handler;
    Access access;
    std::map<std::string, std::string> params;
  };
  // The route for a method and a raw path, or none (the server answers a bare 404,
  // as an older platform would).
  std::optional<Match> find(const std::string& method, const std::string& path) const;

private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
    Access access;
  };
  std::vector<Route> routes_;
};

}  // namespace tess::localplatform
