// Test fixture for following: the local platform in-process, revisions on it, and a
// small command tree whose `deploy` command runs a test body with the flags the
// follow loop reads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/iostreams.h"
#include "cli/framework/command.h"
#include "cli/framework/exit_code.h"
#include "cli/commands/options.h"
#include "localplatform/revisions.h"
#include "localplatform/server.h"
#include "localplatform/state.h"
#include "tessclient/client/client.h"
#include "upload/deployment.h"

namespace tess::cli::testing {

inline localplatform::Pace instantPace() {
  return {.queueMs = 0, .stepMs = 0, .builtMs = 0, .rolloutMs = 0, .healthyAfterMs = 0};
}

struct Platform {
  std::unique_ptr<localplatform::Server> server;
  client::Client cl;

  explicit Platform(localplatform::Pace pace = instantPace())
      : server(start()), cl(client::Client(server->baseURL(), server->token())) {
    (void)localplatform::setPace(server->state(), pace);
    globalOptions().endpoint = server->baseURL();
    globalOptions().org.clear();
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
  void script(localplatform::StreamScript sc) { (void)localplatform::addStreamScript(server->state(), sc); }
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

// Runs body as `tess deploy <args>`; `deployFlags` false gives a command without
// --strict-superseded and --no-wait-health, as `tess start` is.
inline Ran runCommand(const std::vector<std::string>& args, const std::function<base::Result<void>(Command&)>& body,
                      bool deployFlags = true, base::Context ctx = base::Context::background().withCancel(),
                      std::string input = "") {
  bool strict = false, noWait = false;
  std::string onInterrupt;
  auto root = std::make_unique<Command>();
  root->use = "tess";
  auto sub = std::make_unique<Command>();
  sub->use = "deploy";
  if (deployFlags) {
    sub->flags().boolVar(&strict, "strict-superseded", 0, false, "strict");
    sub->flags().boolVar(&noWait, "no-wait-health", 0, false, "no wait");
  }
  sub->flags().stringVar(&onInterrupt, "on-interrupt", 0, "", "answer");
  sub->run = [&](Command& c, const std::vector<std::string>&) { return body(c); };
  root->addCommand(std::move(sub));
  base::CapturedIO io(input);
  auto streams = io.streams();
  std::vector<std::string> argv{"deploy"};
  argv.insert(argv.end(), args.begin(), args.end());
  Ran r{root->execute(ctx, streams, argv), io.outText(), io.errText()};
  r.code = exitCode(ctx, r.result);
  return r;
}

}  // namespace tess::cli::testing
