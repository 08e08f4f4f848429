// tess exec: the pieces of the command its tests reach directly.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/iostreams.h"
#include "tessclient/client/exec_session.h"

namespace tess::cli {

class Environment;

struct ExecWords {
  std::vector<std::string> positional;
  std::vector<std::string> command;
};

// Words before a "--" are positional and those after it the command; without "--"
// (argsLenAtDash < 0) every word is positional.
ExecWords splitExecArgs(int argsLenAtDash, const std::vector<std::string>& args);

// -T gives false, else -t gives true, else both streams must be terminals.
bool wantTTY(bool inTerminal, bool outTerminal, bool force, bool never);

// Wires the environment's streams to the session until the platform closes it:
// input in frames (then end of input), output and error output as they come, resizes
// on a terminal (put in raw mode meanwhile, through the environment's hooks). The
// remote status, or why the session broke.
base::Result<int> runExecSession(const base::Context& ctx, const Environment& env,
                                 const std::shared_ptr<client::ExecSession>& session, bool tty);

// The error tess exec reports when a session cannot be opened: API refusals in the
// command's own words, everything else unchanged.
base::Error explainExecFailure(const Environment& env, const base::Error& err);

}  // namespace tess::cli
