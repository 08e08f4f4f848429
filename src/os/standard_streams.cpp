#include "os/standard_streams.h"

#include <cstdlib>
#include <iostream>

#include "os/fd_output.h"
#include "os/terminal.h"

namespace tess::os {

base::IOStreams standardStreams() {
  constexpr int in = 0, out = 1, err = 2;
  std::ios::sync_with_stdio(false);
  // Standard output carries data (a token, log lines): a failed write must be
  // reported with its reason, which std::cout's own buffer forgets.
  // Never destroyed: std::cout is flushed at exit, after function statics are gone.
  static auto* stdoutBuf = new os::FdOutputBuf(out);
  std::cout.rdbuf(stdoutBuf);
  const char* noColor = std::getenv("NO_COLOR");
  return base::IOStreams{.in = &std::cin,
                         .out = &std::cout,
                         .err = &std::cerr,
                         .inFd = in,
                         .outFd = out,
                         .errFd = err,
                         .inTerminal = isTerminal(in),
                         .outTerminal = isTerminal(out),
                         .errTerminal = isTerminal(err),
                         .noColor = noColor && *noColor,
                         .terminalColumns = [](int fd) { return terminalSize(fd).first; }};
}

}  // namespace tess::os
