// The three streams a command reads and writes. The entry hands the process's own;
// tests hand pipes, string streams or a pseudo-terminal. Each stream knows the file
// descriptor behind it (or -1) so that terminal questions can be asked of it.
#pragma once

#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace tess::base {

struct IOStreams {
  std::istream* in = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;

  // The process's standard streams (unbuffered where it matters for progress lines).
  static IOStreams system();

  bool inIsTerminal() const;
  bool outIsTerminal() const;
  bool errIsTerminal() const;
  // Colour, styles and hyperlinks: only on a terminal and only when NO_COLOR is empty.
  bool colorOnErr() const;
  bool colorOnOut() const;
};

bool isTerminal(int fd);
bool noColor();

// Streams backed by strings, for tests and for capturing a command's output.
struct CapturedIO {
  CapturedIO(std::string input = "");
  std::unique_ptr<std::istream> in;
  std::unique_ptr<std::ostringstream> out;
  std::unique_ptr<std::ostringstream> err;
  IOStreams streams();
  std::string outText() const;
  std::string errText() const;
};

}  // namespace tess::base
