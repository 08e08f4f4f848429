#include "base/iostreams.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace tess::base {

IOStreams IOStreams::system() {
  std::ios::sync_with_stdio(false);
  return IOStreams{&std::cin, &std::cout, &std::cerr, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
}

bool isTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool noColor() {
  const char* v = std::getenv("NO_COLOR");
  return v && *v;
}

bool IOStreams::inIsTerminal() const { return isTerminal(inFd); }
bool IOStreams::outIsTerminal() const { return isTerminal(outFd); }
bool IOStreams::errIsTerminal() const { return isTerminal(errFd); }
bool IOStreams::colorOnErr() const { return errIsTerminal() && !noColor(); }
bool IOStreams::colorOnOut() const { return outIsTerminal() && !noColor(); }

CapturedIO::CapturedIO(std::string input)
    : in(std::make_unique<std::istringstream>(std::move(input))),
      out(std::make_unique<std::ostringstream>()),
      err(std::make_unique<std::ostringstream>()) {}

IOStreams CapturedIO::streams() { return IOStreams{in.get(), out.get(), err.get(), -1, -1, -1}; }
std::string CapturedIO::outText() const { return out->str(); }
std::string CapturedIO::errText() const { return err->str(); }

}  // namespace tess::base
