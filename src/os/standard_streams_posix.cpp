#include "os/standard_streams.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "os/fd_output.h"

namespace tess::os {

base::IOStreams standardStreams() {
  std::ios::sync_with_stdio(false);
  // Standard output carries data (a token, log lines): a failed write must be
  // reported with its reason, which std::cout's own buffer forgets.
  // Never destroyed: std::cout is flushed at exit, after function statics are gone.
  static auto* stdoutBuf = new FdOutputBuf(STDOUT_FILENO);
  std::cout.rdbuf(stdoutBuf);
  const char* noColor = std::getenv("NO_COLOR");
  return base::IOStreams{.in = &std::cin,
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

}  // namespace tess::os
