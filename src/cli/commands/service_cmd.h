// What the `tess service` subcommands share: the client, the application, the
// wording of the platform's refusals, the service table and the grace-period text.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "cli/framework/command.h"
#include "tessclient/client/services.h"

namespace tess::cli {

// A client for the endpoint in effect and the resolved token; no token is an error.
base::Result<client::Client> serviceClient();
// The application from --app, the project file or the directory; none is an error.
base::Result<std::string> serviceApp(Command& cmd, const std::string& appFlag);

// The platform's refusal in words that say what to do; other errors unchanged.
// errFd is the stream a billing link is printed on.
base::Error explainServiceFailure(const base::Error& err, std::string_view action, int errFd);
// Adds the --force advice when the call was refused with 409.
base::Error withForceHint(const base::Error& explained, const base::Error& returned);

// One aligned row per service: org/slug, engine, state, bound applications.
void printServices(std::ostream& out, const std::vector<client::Service>& services);
// "3 days left", "under a day left", "grace period over", "grace period unknown".
std::string daysLeft(const std::optional<std::string>& restorableUntil, base::WallTime now);

// Names joined with ", ".
std::string joinedNames(const std::vector<std::string>& names);
// The bound applications joined with ", ", or "unbound".
std::string boundTo(const std::vector<std::string>& applications);

std::unique_ptr<Command> newServiceBindCmd();
std::unique_ptr<Command> newServiceUnbindCmd();
std::unique_ptr<Command> newServiceRefreshCmd();
std::unique_ptr<Command> newServiceDatabaseModeCmd();
std::unique_ptr<Command> newServiceDestroyCmd();
std::unique_ptr<Command> newServiceRestoreCmd();

}  // namespace tess::cli
