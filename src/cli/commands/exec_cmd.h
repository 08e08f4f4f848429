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

class Command;

struct ExecWords {
  std::vector<std::string> positional;
  std::vector<std::string> command;
};

// Words before a "--" are positional and those after it the command; without "--"
// every word is positional.
ExecWords splitExecArgs(const Command& cmd, const std::vector<std::string>& args);

// True only for a descriptor of a terminal.
bool isTerminalFile(int fd);

// -T gives false, else -t gives true, else both streams must be terminals.
bool wantTTY(int inFd, int outFd, bool force, bool never);

// Wires the streams to the session until the platform closes it: input in frames
// (then end of input), output and error output as they come, resizes on a terminal
// (put in raw mode meanwhile). The remote status, or why the session broke.
base::Result<int> runExecSession(const base::Context& ctx, const std::shared_ptr<client::ExecSession>& session,
                                 const base::IOStreams& io, bool tty);

// The error tess exec reports when a session cannot be opened: API refusals in the
// command's own words, everything else unchanged.
base::Error explainExecFailure(const base::Error& err);

}  // namespace tess::cli
