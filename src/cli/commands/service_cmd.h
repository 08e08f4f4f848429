// What the `tess service` subcommands share: the wording of the platform's refusals,
// the service table and the grace-period text.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cli/framework/command.h"
#include "tessclient/client/services.h"

namespace tess::cli {

class Environment;

// The platform's refusal in words that say what to do; other errors unchanged. A
// billing link is made as standard error shows it.
base::Error explainServiceFailure(const Environment& env, const base::Error& err, std::string_view action);
// explained with the managed services (retired ones with retired) under it when the
// platform did not find `name` (see known_names.h).
base::Error withServiceNames(const base::Context& ctx, const Environment& env, const client::Client& cl,
                             const base::Error& returned, const base::Error& explained, const std::string& name,
                             bool retired = false);
// Adds the --force advice to the conflict force overrides: a 409 without an
// organization list, met by a call that was not forced.
base::Error withForceHint(const base::Error& explained, const base::Error& returned, bool forced);

// One aligned row per service: org/slug, engine, state, bound applications.
void printServices(std::ostream& out, const std::vector<client::Service>& services);
// "3 days left", "under a day left", "grace period over", "grace period unknown".
std::string daysLeft(const std::optional<std::string>& restorableUntil, base::WallTime now);

// Names joined with ", ".
std::string joinedNames(const std::vector<std::string>& names);
// The bound applications joined with ", ", or "unbound".
std::string boundTo(const std::vector<std::string>& applications);

std::unique_ptr<Command> newServiceBindCmd(Environment& env);
std::unique_ptr<Command> newServiceUnbindCmd(Environment& env);
std::unique_ptr<Command> newServiceRefreshCmd(Environment& env);
std::unique_ptr<Command> newServiceDatabaseModeCmd(Environment& env);
std::unique_ptr<Command> newServiceDestroyCmd(Environment& env);
std::unique_ptr<Command> newServiceRestoreCmd(Environment& env);

}  // namespace tess::cli
