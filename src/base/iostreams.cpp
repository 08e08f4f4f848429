#include "base/iostreams.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "base/fd_output.h"

namespace tess::base {

IOStreams IOStreams::system() {
  std::ios::sync_with_stdio(false);
  // Standard output carries data (a token, log lines): a failed write must be
  // reported with its reason, which std::cout's own buffer forgets.
  // Never destroyed: std::cout is flushed at exit, after function statics are gone.
  static auto* stdoutBuf = new FdOutputBuf(STDOUT_FILENO);
  std::cout.rdbuf(stdoutBuf);
  const char* noColor = std::getenv("NO_COLOR");
  return IOStreams{.in = &std::cin,
                   .out = &std::cout,
                   .err = &std::cerr,
                   .inFd = STDIN_FILENO,
                   .outFd = STDOUT_FILENO,
                   .errFd = STDERR_FILENO,
                   .inTerminal = isTerminal(STDIN_FILENO),
                   .outTerminal = isTerminal(STDOUT_FILENO),
                   .errTerminal = isTerminal(STDERR_FILENO),
                   .noColor = noColor && *noColor};
}

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

CapturedIO::CapturedIO(std::string input)
    : in(std::make_unique<std::istringstream>(std::move(input))),
      out(std::make_unique<std::ostringstream>()),
      err(std::make_unique<std::ostringstream>()) {}

IOStreams CapturedIO::streams() { return IOStreams{.in = in.get(), .out = out.get(), .err = err.get()}; }
std::string CapturedIO::outText() const { return out->str(); }
std::string CapturedIO::errText() const { return err->str(); }

}  // namespace tess::base
