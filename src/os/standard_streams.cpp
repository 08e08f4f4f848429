#include "os/standard_streams.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <iostream>

#include "os/binary_mode.h"
#include "os/fd_output.h"
#include "os/terminal.h"

namespace tess::os {

namespace {

// The character set of the locale the C library would pick: the first of LC_ALL,
// LC_CTYPE and LANG that is set.
bool utf8Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s(v);
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
  }
  return false;
}

}  // namespace

base::IOStreams standardStreams() {
  constexpr int in = 0, out = 1, err = 2;
  for (int fd : {in, out, err}) setBinaryMode(fd);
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
                         .terminalColumns = [](int fd) { return terminalSize(fd).first; },
                         .utf8 = utf8Locale()};
}

}  // namespace tess::os
