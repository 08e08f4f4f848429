// Test fixture for following: the local platform in-process, revisions on it, and an
// environment over captured streams that a test body runs in, with the clock and
// hooks the test chooses.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/iostreams.h"
#include "cli/framework/environment.h"
#include "cli/framework/exit_code.h"
#include "localplatform/revisions.h"
#include "localplatform/server.h"
#include "localplatform/state.h"
#include "tessclient/client/client.h"
#include "upload/deployment.h"

namespace tess::cli::testing {

inline bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

inline localplatform::Pace instantPace() {
  return {.queueMs = 0, .stepMs = 0, .builtMs = 0, .rolloutMs = 0, .healthyAfterMs = 0};
}

struct Platform {
  std::unique_ptr<localplatform::Server> server;
  client::Client cl;

  explicit Platform(localplatform::Pace pace = instantPace())
      : server(start()), cl(client::Client(server->baseURL(), server->token())) {
    EXPECT_TRUE(localplatform::setPace(server->state(), pace));
  }
  static std::unique_ptr<localplatform::Server> start() {
    localplatform::ServerOptions o;
    o.port = 0;
    return localplatform::Server::start(std::move(o)).value();
  }
  upload::Deployment revision(localplatform::RevisionSpec plan = {}) {
    if (plan.app.empty()) plan.app = "demo";
    plan.baseURL = server->baseURL();
    auto j = localplatform::startRevision(server->state(), plan).value();
    return {.id = j["id"], .sequence = j["sequence"], .status = j["status"], .url = j["url"]};
  }
  void script(localplatform::StreamScript sc) { EXPECT_TRUE(localplatform::addStreamScript(server->state(), sc)); }
  void fault(localplatform::Fault f) { server->script().add(std::move(f)); }
  // Requests whose target contains `part`.
  int requests(std::string_view part) const {
    int n = 0;
    for (auto& r : server->script().requests()) n += r.target.find(part) != std::string::npos;
    return n;
  }
  int exactRequests(std::string_view target) const {
    int n = 0;
    for (auto& r : server->script().requests()) n += r.target == target;
    return n;
  }
};

struct Ran {
  base::Result<void> result;
  std::string out, err;
  int code = -1;
};

// What a body runs with besides the platform.
struct Setting {
  base::Clock* clock = &base::systemClock();
  // Changes the environment's hooks (or anything else) before the body runs.
  std::function<void(Environment&)> configure;
  base::Context ctx = base::Context::background().withCancel();
  std::string input;
};

// Runs body in an environment over captured streams whose endpoint is the platform's,
// and reports its result, output and exit code.
inline Ran runIn(Platform& p, const std::function<base::Result<void>(const base::Context&, Environment&)>& body,
                 Setting s = {}) {
  base::CapturedIO io(s.input);
  Environment env(io.streams(), *s.clock);
  env.options.endpoint = p.server->baseURL();
  if (s.configure) s.configure(env);
  Ran r{body(s.ctx, env), io.outText(), io.errText()};
  r.code = exitCode(s.ctx, r.result);
  return r;
}

}  // namespace tess::cli::testing
