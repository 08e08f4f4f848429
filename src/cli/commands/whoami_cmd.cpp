#include <fmt/format.h>

#include "cli/commands/commands.h"
#include "cli/framework/command.h"
#include "cli/framework/environment.h"
#include "cli/framework/json_output.h"
#include "tessclient/client/account.h"
#include "ui/safe_text.h"

namespace tess::cli {

namespace {

struct WhoamiOptions {
  bool json = false;
};

base::Result<void> runWhoami(const base::Context& ctx, const WhoamiOptions& o, Environment& env) {
  const std::string& endpoint = env.options.endpoint;
  // The one command that names the endpoint when there is no token.
  const ResolvedToken& token = env.token();
  if (token.refused) return base::fail(*token.refused);
  if (token.value.empty()) return base::fail(noTokenError(token, endpoint));
  auto cl = TESS_TRY(env.client());
  auto me = client::me(ctx, cl);
  if (!me) {
    auto* api = me.error().find<client::APIError>();
    if (api && api->status == 404 && !api->explained)
      return base::fail(base::Error::withCause(
          fmt::format("{} has no /cli API \u2014 `tess apps` needs a newer platform", endpoint), me.error()));
    return base::fail(me.error());
  }
  auto& out = *env.io.out;
  if (o.json) {
    json::Json doc = *me;
    doc["endpoint"] = endpoint;
    doc["endpointSource"] = env.options.endpointSource;
    doc["tokenSource"] = token.source;
    printJSON(out, doc);
    return {};
  }
  out << ui::safeText(fmt::format("{} <{}>\n", me->name(), me->email));
  if (!me->tokenLabel.empty())
    out << ui::safeText(fmt::format("token:    {} (from {})\n", me->tokenLabel, tokenOrigin(token.source)));
  out << ui::safeText(fmt::format("endpoint: {}{}\n", endpoint, endpointNote(env.options.endpointSource)))
      << std::flush;
  return {};
}

}  // namespace

std::unique_ptr<Command> newWhoamiCmd(Environment& env) {
  auto o = std::make_shared<WhoamiOptions>();
  auto cmd = std::make_unique<Command>();
  cmd->use = "whoami";
  cmd->shortHelp = "Show which account and token this endpoint is signed in with";
  cmd->longHelp =
      "Print the account the configured token belongs to, the token's own label,\n"
      "and the endpoint it is for.\n\n"
      "`tess login` says a token was stored and nothing afterwards says whose \u2014 which\n"
      "matters as soon as there is more than one endpoint or more than one machine,\n"
      "since tokens are stored per endpoint and named per device.";
  cmd->args = noArgs();
  addJSONFlag(*cmd, &o->json);
  cmd->run = [o, &env](Command& self, const std::vector<std::string>&) {
    return runWhoami(self.context(), *o, env);
  };
  return cmd;
}

}  // namespace tess::cli
